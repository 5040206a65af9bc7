#include "driver/blob/blob_tasks.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "storage/blob/stage.hpp"
#include "storage/meta/temp_dir.hpp"

namespace didiz::driver::blob {
namespace {

namespace sb = storage::blob;

std::string commit(const sb::FileBlobStore& store, std::string_view bytes) {
  auto w = sb::StageWriter::create(store.root(), store.registry());
  EXPECT_TRUE(w && w->write_chunk(bytes));
  auto done = sb::StageWriter::finish(std::move(*w));
  auto committed = store.commit(std::move(*done));
  EXPECT_TRUE(committed);
  return committed->digest;
}

TEST(BlobTasks, PresenceFilterHealthAndScan) {
  storage::meta::test_support::TempDir dir;
  sb::FileBlobStore store(dir.path() / "blobs");
  // A store whose root is missing (an unmounted volume) is not healthy.
  EXPECT_FALSE(probe_filesystem_health(store, core::async::SemaphorePermit()));
  std::filesystem::create_directories(store.root());
  ASSERT_TRUE(probe_filesystem_health(store, core::async::SemaphorePermit()));
  const std::string a = commit(store, "first blob");
  const std::string b = commit(store, "second blob");
  const std::string missing(64, 'c');
  const std::string directory(64, 'd');
  std::filesystem::create_directories(store.blob_path(directory));

  auto present = filter_present_blobs(store, {a, b, missing, directory});
  ASSERT_TRUE(present);
  EXPECT_EQ(*present, (std::unordered_set<std::string>{a, b}));
  auto none = filter_present_blobs(store, {});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());

  // One digest whose metadata cannot be read fails the whole set.
  if (::geteuid() != 0) {
    const std::string locked(64, 'e');
    std::filesystem::create_directories(store.fanout_dir(locked));
    ::chmod(store.fanout_dir(locked).c_str(), 0);
    auto failed = filter_present_blobs(store, {a, locked});
    ::chmod(store.fanout_dir(locked).c_str(), 0755);
    ASSERT_FALSE(failed);
    ASSERT_TRUE(failed.error().context());
    EXPECT_EQ(failed.error().context()->digest, locked);
  }

  auto page = scan_blob_page_blocking(store, std::nullopt, 1);
  ASSERT_TRUE(page);
  ASSERT_EQ(page->digests.size(), 1u);
  ASSERT_TRUE(page->next_cursor);
  auto rest = scan_blob_page_blocking(store, page->next_cursor, 10);
  ASSERT_TRUE(rest);
  std::unordered_set<std::string> seen(rest->digests.begin(), rest->digests.end());
  seen.insert(page->digests.front());
  EXPECT_TRUE(seen.contains(a) && seen.contains(b));  // the cursor continued after the first page
}

}  // namespace
}  // namespace didiz::driver::blob
