#include "storage/meta/orphan_scan.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "storage/blob/store.hpp"
#include "storage/meta/content/reclaim_guard.hpp"
#include "storage/meta/records/driver_commit.hpp"
#include "storage/meta/records/fixture.hpp"
#include "storage/meta/tables.hpp"
#include "storage/meta/temp_dir.hpp"

namespace didiz::storage::meta {
namespace {

namespace fs = std::filesystem;
using test_support::table_keys;
using test_support::TempDir;

std::string hex(char c) { return std::string(64, c); }

struct Fixture {
  TempDir dir;
  MetaStore store = MetaStore::open(dir.db()).value();
  fs::path root = dir.path() / "blobs";
  std::shared_ptr<blob::FileBlobStore> files = std::make_shared<blob::FileBlobStore>(root);
  blob::BlobBackend backend = blob::BlobBackend::filesystem(files);
  std::int64_t now = 5000;

  fs::path put(const std::string& digest, std::size_t size) {
    const fs::path path = files->blob_path(digest);
    fs::create_directories(path.parent_path());
    std::ofstream(path) << std::string(size, 'x');
    return path;
  }

  std::expected<OrphanedBlobReport, OrphanScanError> scan(bool apply, const OrphanReferenceScan& refs) {
    return scan_orphaned_blob_files(store, store.blob_reclaim_lock(), backend, apply, now, refs);
  }
};

OrphanReferenceScan referencing(std::set<std::string> digests) {
  return [digests]() -> core::Result<std::set<std::string>> { return digests; };
}

std::set<std::string> digests_of(const OrphanedBlobReport& report) {
  std::set<std::string> out;
  for (const auto& e : report.entries) out.insert(e.digest);
  return out;
}

TEST(OrphanScan, PreviewReportsUnreferencedBlobFilesOnly) {
  Fixture f;
  auto empty = f.scan(false, referencing({}));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->entries.empty());

  const fs::path kept = f.put(hex('a'), 3);
  const fs::path orphan = f.put(hex('b'), 5);
  f.put(hex('c'), 7);
  // Never blobs: a stage file, a link to a blob, and names outside the layout.
  std::ofstream(orphan.parent_path() / ".didiz-stage-123") << "partial";
  fs::create_directories(f.root / "sha256" / "dd" / "dd");
  fs::create_symlink(orphan, f.root / "sha256" / "dd" / "dd" / hex('d'));
  std::ofstream(f.root / "sha256" / "stray") << "x";
  std::ofstream(orphan.parent_path() / hex('e')) << "wrong fan-out";

  auto report = f.scan(false, referencing({hex('a')}));
  ASSERT_TRUE(report) << report.error().message();
  EXPECT_EQ(digests_of(*report), (std::set<std::string>{hex('b'), hex('c')}));
  EXPECT_EQ(report->total_bytes, 12u);
  for (const auto& e : report->entries) EXPECT_EQ(e.path, f.files->blob_path(e.digest));
  EXPECT_TRUE(fs::exists(orphan));
  EXPECT_TRUE(fs::exists(kept));
  EXPECT_TRUE(table_keys(f.store, tables::kBlobReclaimGuard).empty());
}

TEST(OrphanScan, ApplyDeletesUnderGuardsAndSparesBlobsReferencedMeanwhile) {
  Fixture f;
  for (char c : {'a', 'b', 'c'}) f.put(hex(c), 4);
  {
    auto txn = f.store.begin_write().value();
    ASSERT_TRUE(txn.open_write_table(tables::kArtifactPlacement)->insert(hex('a'), "{}"));
    ASSERT_TRUE(txn.commit());
  }
  // The first look finds all three orphaned; before the guarding pass reads the
  // revision again a commit references b, so the pass starts over and b stays.
  int calls = 0;
  auto refs = [&]() -> core::Result<std::set<std::string>> {
    ++calls;
    if (calls == 1) return std::set<std::string>{};
    if (calls == 2) {
      EXPECT_TRUE(f.store.put_driver_record("pypi/ref", "b"));
    }
    return std::set<std::string>{hex('b')};
  };
  auto report = f.scan(true, refs);
  ASSERT_TRUE(report) << report.error().message();
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(digests_of(*report), (std::set<std::string>{hex('a'), hex('c')}));
  EXPECT_EQ(report->total_bytes, 8u);
  EXPECT_FALSE(fs::exists(f.files->blob_path(hex('a'))));
  EXPECT_FALSE(fs::exists(f.files->blob_path(hex('c'))));
  EXPECT_TRUE(fs::exists(f.files->blob_path(hex('b'))));
  EXPECT_TRUE(table_keys(f.store, tables::kBlobReclaimGuard).empty());
  EXPECT_TRUE(table_keys(f.store, tables::kArtifactPlacement).empty());
}

TEST(OrphanScan, AnotherScansGuardInForceKeepsItsBlobAndRefusesCommits) {
  Fixture f;
  f.put(hex('a'), 1);
  f.put(hex('b'), 1);
  {
    auto txn = f.store.begin_write().value();
    ASSERT_TRUE(write_blob_reclaim_guard(txn, hex('a'), f.now + 10));  // in force
    ASSERT_TRUE(write_blob_reclaim_guard(txn, hex('b'), f.now));       // lapsed at now
    ASSERT_TRUE(txn.commit());
  }
  auto report = f.scan(true, referencing({}));
  ASSERT_TRUE(report) << report.error().message();
  EXPECT_EQ(digests_of(*report), (std::set<std::string>{hex('b')}));
  EXPECT_TRUE(fs::exists(f.files->blob_path(hex('a'))));
  EXPECT_EQ(table_keys(f.store, tables::kBlobReclaimGuard), (std::vector<std::string>{hex('a')}));
  // A commit that references the guarded blob is refused while the guard holds.
  auto txn = f.store.begin_write().value();
  auto refused = check_blob_reclaim_guard(txn, {{hex('a'), 1}}, f.now, false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), MetaErrorKind::BlobReclaiming);
}

TEST(OrphanScan, RefusesS3AReadOnlyApplyAndAFailedReferenceScan) {
  Fixture f;
  f.put(hex('a'), 1);
  const auto s3 = blob::BlobBackend::s3(blob::S3BackendHandle{});
  for (bool apply : {false, true}) {
    auto refused = scan_orphaned_blob_files(f.store, f.store.blob_reclaim_lock(), s3, apply, f.now, referencing({}));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), OrphanScanError::Kind::Blob);
    EXPECT_EQ(refused.error().context(), "scan orphaned blob files");
    EXPECT_NE(refused.error().message().find("blocking blob access on the s3 backend"), std::string::npos);
    EXPECT_EQ(refused.error().to_error().message(), "scan orphaned blob files");
  }
  auto failing = []() -> core::Result<std::set<std::string>> { return core::fail("scan pypi blob references: x"); };
  auto failed = f.scan(false, failing);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), OrphanScanError::Kind::References);
  EXPECT_EQ(failed.error().message(), "scan pypi blob references: x");
}

TEST(OrphanScan, AReadOnlyStorePreviewsButNeverApplies) {
  TempDir dir;
  { auto created = MetaStore::open(dir.db()).value(); }
  auto store = MetaStore::open_read_only(dir.db()).value();
  auto files = std::make_shared<blob::FileBlobStore>(dir.path() / "blobs");
  const fs::path path = files->blob_path(hex('a'));
  fs::create_directories(path.parent_path());
  std::ofstream(path) << "x";
  const auto backend = blob::BlobBackend::filesystem(files);
  auto preview = scan_orphaned_blob_files(store, store.blob_reclaim_lock(), backend, false, 1, referencing({}));
  ASSERT_TRUE(preview);
  EXPECT_EQ(preview->entries.size(), 1u);
  auto refused = scan_orphaned_blob_files(store, store.blob_reclaim_lock(), backend, true, 1, referencing({}));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), OrphanScanError::Kind::Meta);
  EXPECT_TRUE(fs::exists(path));
}

}  // namespace
}  // namespace didiz::storage::meta
