// Durability of a commit under failing disks: the core environment's faulting
// file system fails one write or one sync of a blob's commit, and the store
// must report it and never show a blob whose bytes were not made durable.
#include <gtest/gtest.h>

#include <cerrno>

#include "blob_support.hpp"
#include "core/env/faulty_file_system.hpp"
#include "storage/blob/storage.hpp"

namespace didiz::storage::blob {
namespace {

// The error and its causes, one line each.
std::string chain_of(const BlobError& e) {
  std::string out;
  for (const auto& line : e.to_error().chain()) out += line + "\n";
  return out;
}

using test_support::run;
using test_support::TempDir;

struct Fixture {
  TempDir dir;
  std::shared_ptr<core::async::BlockingPool> pool =
      std::make_shared<core::async::BlockingPool>(core::async::BlockingPool::Options{.threads = 2});
  BlobStorage storage = BlobStorage::filesystem(dir.path(), pool);
  std::vector<std::filesystem::path> stages() const {
    return test_support::files_with_prefix(dir.path() / "blobs", kStagePrefix);
  }
  std::vector<std::string> stored() const { return storage.list_page_blocking(std::nullopt, 100).value().digests; }
};

// Syncs one commit of a fresh store makes (its data, then the new fan-out
// folders, then the blob and its folder after the rename).
std::uint64_t syncs_of_one_commit() {
  core::env::FaultyFileSystem counting;
  core::env::ScopedFileSystem installed(counting);
  Fixture f;
  EXPECT_TRUE(run(f.storage.put_bytes("counting")));
  return counting.syncs();
}

TEST(BlobDurability, AFailedWriteOrDataSyncLeavesNoBlobAndNoStage) {
  const struct {
    const char* what;
    bool fail_write;
    int code;
    const char* text;
  } cases[] = {
      {"the stage's write", true, ENOSPC, "No space left on device (os error 28)"},
      {"the stage's data sync", false, EIO, "Input/output error (os error 5)"},
  };
  for (const auto& c : cases) {
    core::env::FaultyFileSystem faulty;
    core::env::ScopedFileSystem installed(faulty);
    Fixture f;
    if (c.fail_write) {
      faulty.fail_write(1, c.code);
    } else {
      faulty.fail_sync(1, c.code);
    }
    auto put = run(f.storage.put_bytes("precious bytes"));
    ASSERT_FALSE(put) << c.what;
    EXPECT_NE(chain_of(put.error()).find(c.text), std::string::npos) << c.what << ": " << chain_of(put.error());
    EXPECT_TRUE(f.stored().empty()) << c.what;
    EXPECT_TRUE(f.stages().empty()) << c.what;
    // The disk recovers: the same bytes commit.
    auto again = run(f.storage.put_bytes("precious bytes"));
    ASSERT_TRUE(again) << c.what;
    EXPECT_EQ(f.stored(), std::vector<std::string>{*again});
  }
}

// The last sync makes the new name durable. When it fails the caller hears
// so; the name may already be visible (a rename cannot be undone safely while
// another writer may have committed the same digest), but its bytes were
// synced before the rename, so what is visible is whole, and a retry succeeds.
TEST(BlobDurability, AFailedSyncAfterTheRenameIsReported) {
  const std::uint64_t syncs = syncs_of_one_commit();
  ASSERT_GE(syncs, 3u);
  core::env::FaultyFileSystem faulty;
  core::env::ScopedFileSystem installed(faulty);
  Fixture f;
  faulty.fail_sync(syncs);
  auto put = run(f.storage.put_bytes("counting"));
  ASSERT_FALSE(put);
  EXPECT_NE(chain_of(put.error()).find("Input/output error (os error 5)"), std::string::npos)
      << chain_of(put.error());
  EXPECT_TRUE(f.stages().empty());
  const auto digest = test_support::sha_hex("counting");
  for (const auto& d : f.stored()) EXPECT_EQ(f.storage.read_blocking(d).value(), "counting");
  auto again = run(f.storage.put_bytes("counting"));
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, digest);
}

}  // namespace
}  // namespace didiz::storage::blob
