#include "driver/http_services.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <filesystem>

#include "storage/meta/temp_dir.hpp"

namespace didiz::driver {
namespace {

TEST(HttpDomainServices, AnEmptySlotAnswersItsAreasUnavailableText) {
  HttpDomainServices services;
  EXPECT_EQ(services.repository_service().error(), "repository service unavailable");
  EXPECT_EQ(services.policy_decision_service().error(), "policy decision service unavailable");
  EXPECT_EQ(services.quota_service().error(), "quota service unavailable");
  EXPECT_EQ(services.retention_service().error(), "retention service unavailable");
  EXPECT_EQ(services.query_service().error(), "query service unavailable");
  EXPECT_EQ(services.node_status_service().error(), "node status service unavailable");
  EXPECT_EQ(services.trash_service().error(), "trash service unavailable");
  EXPECT_EQ(HttpDomainServices::unavailable_text("search"), "search service unavailable");
}

TEST(HttpDomainServices, NodeStatusAndQueryServicesAnswerFromTheirStores) {
  storage::meta::test_support::TempDir dir;
  auto store = *storage::meta::MetaStore::open(dir.db());
  auto pool = std::make_shared<core::async::BlockingPool>(core::async::BlockingPool::Options{.threads = 2});
  auto blobs = storage::blob::BlobStorage::filesystem(dir.path(), pool);
  const auto caps = status::blob_storage_capabilities(status::BlobBackendKind::kFilesystem, false);
  HttpDomainServices services;
  services.node_status = std::make_shared<const NodeStatusService>(store, blobs, caps);
  services.query = std::make_shared<const QueryService>(store, nullptr);
  const HttpDomainServices copy = services;  // copies share the services

  auto status = copy.node_status_service();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->get().metadata_serial().value(), store.current_serial().value());
  EXPECT_EQ(status->get().blob_capabilities(), caps);
  auto health = [&] {
    boost::asio::io_context io;
    auto f = boost::asio::co_spawn(io, status->get().blob_health(), boost::asio::use_future);
    io.run();
    return f.get();
  };
  EXPECT_FALSE(health());  // the blob root does not exist yet
  std::filesystem::create_directories(dir.path() / storage::blob::kBlobRootDir);
  EXPECT_TRUE(health());

  auto query = copy.query_service();
  ASSERT_TRUE(query);
  EXPECT_EQ(query->get().resolve("usage.reads", std::nullopt, {1})->columns.size(), 3u);
  std::atomic<bool> cancel{false};
  EXPECT_TRUE(query->get().rows().load("policy.decisions", std::nullopt, std::nullopt, cancel)->empty());
}

}  // namespace
}  // namespace didiz::driver
