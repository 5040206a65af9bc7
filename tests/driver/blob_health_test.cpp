#include "driver/status/blob_health.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <filesystem>
#include <fstream>

#include "storage/meta/temp_dir.hpp"

namespace didiz::driver::status {
namespace {

bool healthy(const storage::blob::BlobStorage& blobs) {
  boost::asio::io_context io;
  auto f = boost::asio::co_spawn(io, blob_health(blobs), boost::asio::use_future);
  io.run();
  return f.get();
}

TEST(BlobHealth, TrueOnAListableRootFalseOnAMissingOrUnlistableOne) {
  storage::meta::test_support::TempDir dir;
  auto pool = std::make_shared<core::async::BlockingPool>(core::async::BlockingPool::Options{.threads = 2});
  auto blobs = storage::blob::BlobStorage::filesystem(dir.path(), pool);
  // A missing root (an unmounted volume) is unhealthy, and the probe does not create it.
  EXPECT_FALSE(healthy(blobs));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / storage::blob::kBlobRootDir));
  std::filesystem::create_directories(dir.path() / storage::blob::kBlobRootDir);
  EXPECT_TRUE(healthy(blobs));
  // A file where the root directory should be cannot be listed.
  std::filesystem::remove(dir.path() / storage::blob::kBlobRootDir);
  { std::ofstream(dir.path() / storage::blob::kBlobRootDir) << "x"; }
  EXPECT_FALSE(healthy(blobs));
}

}  // namespace
}  // namespace didiz::driver::status
