#include "storage/blob/lease.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "blob_support.hpp"
#include "storage/blob/store.hpp"

namespace didiz::storage::blob {
namespace {

using test_support::TempDir;

struct Fixture {
  TempDir dir;
  FileBlobStore store{dir.path() / "blobs"};
  std::string content = test_support::pattern_bytes(20'000, 3);
  std::string digest = test_support::sha_hex(content);
  Fixture() { test_support::write_file(store.blob_path(digest), content); }
  std::vector<std::filesystem::path> lease_files() const {
    return test_support::files_with_prefix(store.leases_dir(), kLeasePrefix);
  }
};

TEST(BlobLease, OutlivesTheBlobsOwnName) {
  for (bool hard_link : {true, false}) {
    Fixture f;
    auto lease = BlobLease::acquire(f.store.blob_path(f.digest), f.store.leases_dir(), hard_link);
    ASSERT_TRUE(lease.has_value()) << lease.error().message();
    struct stat lst {
    }, bst{};
    ASSERT_EQ(::stat(lease->path().c_str(), &lst), 0);
    ASSERT_EQ(::stat(f.store.blob_path(f.digest).c_str(), &bst), 0);
    EXPECT_EQ(lst.st_ino == bst.st_ino, hard_link);  // a link, or a private copy
    ASSERT_TRUE(f.store.remove_blob(f.digest).value());
    EXPECT_EQ(test_support::read_file(lease->path()), f.content);
    { auto drop = std::move(*lease); }
    EXPECT_TRUE(f.lease_files().empty());
  }
}

TEST(BlobLease, LeasesAreIndependentAndReleaseCleansUp) {
  Fixture f;
  auto a = BlobLease::acquire(f.store.blob_path(f.digest), f.store.leases_dir());
  auto b = BlobLease::acquire(f.store.blob_path(f.digest), f.store.leases_dir());
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->path(), b->path());
  EXPECT_EQ(f.lease_files().size(), 2u);
  auto b_path = b->path();
  { auto drop = std::move(*a); }
  EXPECT_EQ(f.lease_files(), std::vector<std::filesystem::path>{b_path});
  EXPECT_EQ(test_support::read_file(b_path), f.content);
  // Someone else removed the file: release still completes quietly.
  std::filesystem::remove(b_path);
  { auto drop = std::move(*b); }
  EXPECT_TRUE(f.lease_files().empty());
}

TEST(BlobLease, MissingBlobIsNotFoundAndLeavesNoFile) {
  Fixture f;
  auto lease = BlobLease::acquire(f.store.blob_path(std::string(64, '0')), f.store.leases_dir());
  ASSERT_FALSE(lease.has_value());
  EXPECT_EQ(lease.error().kind(), IoErrorKind::NotFound);
  EXPECT_TRUE(f.lease_files().empty());
}

TEST(StaleLeasePurge, DeletesOnlyLeasesWhoseHolderIsGone) {
  Fixture f;
  auto live = BlobLease::acquire(f.store.blob_path(f.digest), f.store.leases_dir(), /*allow_hard_link=*/false);
  ASSERT_TRUE(live.has_value());
  auto stale = f.store.leases_dir() / ".didiz-lease-STALE1";
  auto unrelated = f.store.leases_dir() / "keep-me";
  test_support::write_file(stale, "left by a dead process");
  test_support::write_file(unrelated, "not a lease");
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(f.store.check_health());
  EXPECT_FALSE(std::filesystem::exists(stale));
  EXPECT_TRUE(std::filesystem::exists(live->path()));
  EXPECT_TRUE(std::filesystem::exists(unrelated));
  EXPECT_TRUE(std::filesystem::exists(f.store.leases_dir() / kCleanupLockName));
}

TEST(StaleLeasePurge, HealthNeedsAnExistingRootAndCreatesNothing) {
  TempDir dir;
  FileBlobStore store(dir.path() / "data" / "blobs");
  auto missing = store.check_health();
  ASSERT_FALSE(missing.has_value());
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "data"));
  std::filesystem::create_directories(store.root());
  ASSERT_TRUE(store.check_health());
  EXPECT_FALSE(std::filesystem::exists(store.leases_dir()));  // no leases: no cleanup lock taken
}

}  // namespace
}  // namespace didiz::storage::blob
