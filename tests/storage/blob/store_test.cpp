#include "storage/blob/store.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <thread>

#include "blob_support.hpp"

namespace didiz::storage::blob {
namespace {

using test_support::TempDir;

// A finished stage of `bytes` in the store's root, as a writer leaves it.
FinishedStage stage_of(const FileBlobStore& store, std::string_view bytes) {
  auto w = StageWriter::create(store.root(), store.registry());
  EXPECT_TRUE(w.has_value());
  EXPECT_TRUE(w->write_chunk(bytes));
  auto done = StageWriter::finish(std::move(*w));
  EXPECT_TRUE(done.has_value());
  return std::move(*done);
}

ino_t inode_of(const std::filesystem::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0);
  return st.st_ino;
}

TEST(FileBlobStore, CommitPlacesTheStageUnderItsDigest) {
  TempDir dir;
  FileBlobStore store(dir.path() / "blobs");
  auto stage = stage_of(store, "hello");
  auto stage_path = stage.path.path();
  auto committed = store.commit(std::move(stage));
  ASSERT_TRUE(committed.has_value()) << committed.error().to_string();
  auto digest = test_support::sha_hex("hello");
  EXPECT_EQ(*committed, CommittedBlob::filesystem(digest, 5));
  auto target = dir.path() / "blobs" / "sha256" / digest.substr(0, 2) / digest.substr(2, 2) / digest;
  EXPECT_EQ(store.blob_path(digest), target);
  EXPECT_EQ(test_support::read_file(target), "hello");
  EXPECT_FALSE(std::filesystem::exists(stage_path));
  EXPECT_FALSE(store.registry()->is_owned(stage_path));
}

TEST(FileBlobStore, SecondCommitKeepsAnIntactBlobAndDiscardsItsStage) {
  TempDir dir;
  FileBlobStore store(dir.path() / "blobs");
  auto digest = test_support::sha_hex("same");
  ASSERT_TRUE(store.commit(stage_of(store, "same")));
  auto first = inode_of(store.blob_path(digest));
  ASSERT_TRUE(store.commit(stage_of(store, "same")));
  EXPECT_EQ(inode_of(store.blob_path(digest)), first);
  EXPECT_TRUE(test_support::files_with_prefix(store.root(), ".didiz-stage-").empty());
}

TEST(FileBlobStore, CommitRepairsADamagedBlob) {
  const std::string content = "the real content";
  const std::string damaged[] = {"short", std::string(content.size(), 'x')};  // wrong size, wrong bytes
  for (const auto& bad : damaged) {
    TempDir dir;
    FileBlobStore store(dir.path() / "blobs");
    auto digest = test_support::sha_hex(content);
    test_support::write_file(store.blob_path(digest), bad);
    auto committed = store.commit(stage_of(store, content));
    ASSERT_TRUE(committed.has_value());
    EXPECT_EQ(test_support::read_file(store.blob_path(digest)), content);
    auto ok = store.verify_blob(digest);
    ASSERT_TRUE(ok.has_value());
    EXPECT_TRUE(*ok);
    EXPECT_TRUE(test_support::files_with_prefix(store.root(), ".didiz-stage-").empty());
  }
}

TEST(FileBlobStoreConcurrency, RacingCommitsOfOneDigestLeaveOneIntactFile) {
  TempDir dir;
  FileBlobStore store(dir.path() / "blobs");
  const std::string content = test_support::pattern_bytes(256 * 1024, 7);
  auto digest = test_support::sha_hex(content);
  constexpr int kRounds = 20, kWriters = 4;
  for (int round = 0; round < kRounds; ++round) {
    std::vector<FinishedStage> stages;
    for (int i = 0; i < kWriters; ++i) stages.push_back(stage_of(store, content));
    std::atomic<int> ready{0}, ok{0};
    std::vector<std::thread> threads;
    for (auto& s : stages) {
      threads.emplace_back([&, s = std::move(s)]() mutable {
        ++ready;
        while (ready.load() < kWriters) std::this_thread::yield();
        if (store.commit(std::move(s))) ++ok;
      });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(ok.load(), kWriters);
    EXPECT_EQ(test_support::read_file(store.blob_path(digest)), content);
    EXPECT_TRUE(test_support::files_with_prefix(store.root(), ".didiz-stage-").empty());
    auto page = store.scan_blobs(std::nullopt, 10);
    ASSERT_TRUE(page.has_value());
    EXPECT_EQ(page->digests, std::vector<std::string>{digest});
    ASSERT_TRUE(store.remove_blob(digest));
  }
}

TEST(FileBlobStore, RemoveBlobTidiesEmptiedFanoutDirectories) {
  TempDir dir;
  FileBlobStore store(dir.path() / "blobs");
  auto digest = test_support::sha_hex("gone soon");
  ASSERT_TRUE(store.commit(stage_of(store, "gone soon")));
  auto removed = store.remove_blob(digest);
  ASSERT_TRUE(removed.has_value());
  EXPECT_TRUE(*removed);
  EXPECT_FALSE(std::filesystem::exists(store.fanout_dir(digest)));
  EXPECT_FALSE(std::filesystem::exists(store.fanout_dir(digest).parent_path()));
  EXPECT_TRUE(std::filesystem::is_directory(store.root() / "sha256"));
  auto again = store.remove_blob(digest);
  ASSERT_TRUE(again.has_value());
  EXPECT_FALSE(*again);
}

TEST(FileBlobStore, StatSeesOnlyRegularFiles) {
  TempDir dir;
  FileBlobStore store(dir.path() / "blobs");
  std::string dir_digest(64, 'd'), link_digest(64, 'e'), file_digest = test_support::sha_hex("x");
  std::filesystem::create_directories(store.blob_path(dir_digest));
  test_support::write_file(store.blob_path(file_digest), "x");
  std::filesystem::create_directories(store.fanout_dir(link_digest));
  std::filesystem::create_symlink(store.blob_path(file_digest), store.blob_path(link_digest));
  EXPECT_EQ(store.stat_blob(dir_digest).value(), std::nullopt);
  EXPECT_EQ(store.stat_blob(link_digest).value(), std::nullopt);
  EXPECT_EQ(store.stat_blob(std::string(64, 'f')).value(), std::nullopt);
  auto st = store.stat_blob(file_digest).value();
  ASSERT_TRUE(st.has_value());
  EXPECT_EQ(st->size, 1u);
  EXPECT_TRUE(st->modified.has_value());
  auto missing = store.verify_blob(std::string(64, 'f'));
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().is<detail::NotFound>());
}

TEST(BlobDigestFromPath, AcceptsOnlyTheCanonicalPlace) {
  const std::filesystem::path root = "/data/blobs";
  const std::string d =
      "ab"
      "cd" +
      std::string(60, '0');
  auto at = [&](std::string a, std::string b, std::string name) { return root / "sha256" / a / b / name; };
  EXPECT_EQ(blob_digest_from_path(root, at("ab", "cd", d)), d);
  std::string upper = d;
  upper[0] = 'A';
  const std::filesystem::path refused[] = {
      at("Ab", "cd", upper),      at("ab", "cd", d.substr(0, 63)),
      at("ab", "cd", d + "0"),    at("ab", "ce", d),
      at("cd", "ab", d),          at("ab", "cd", d) / "extra",
      root / "sha256" / "ab" / d, root / "other" / "ab" / "cd" / d,
  };
  for (const auto& p : refused) EXPECT_EQ(blob_digest_from_path(root, p), std::nullopt) << p;
}

TEST(FileBlobStore, ScanPagesInDigestOrderAndSkipsStrays) {
  TempDir dir;
  FileBlobStore store(dir.path() / "blobs");
  EXPECT_TRUE(store.scan_blobs(std::nullopt, 2).value().digests.empty());  // no sha256 yet
  std::vector<std::string> digests;
  for (const char* s : {"one", "two", "three"}) {
    ASSERT_TRUE(store.commit(stage_of(store, s)));
    digests.push_back(test_support::sha_hex(s));
  }
  std::sort(digests.begin(), digests.end());
  test_support::write_file(store.fanout_dir(digests[0]) / "not-a-digest", "x");
  test_support::write_file(store.root() / "sha256" / "zz" / "zz" / std::string(64, 'a'), "misplaced");

  auto first = store.scan_blobs(std::nullopt, 2).value();
  EXPECT_EQ(first.digests, (std::vector<std::string>{digests[0], digests[1]}));
  EXPECT_EQ(first.next_cursor, digests[1]);
  auto second = store.scan_blobs(first.next_cursor, 2).value();
  EXPECT_EQ(second.digests, (std::vector<std::string>{digests[2]}));
  EXPECT_EQ(second.next_cursor, std::nullopt);
  auto exact = store.scan_blobs(std::nullopt, 3).value();
  EXPECT_EQ(exact.digests.size(), 3u);
  EXPECT_EQ(exact.next_cursor, std::nullopt);
}

TEST(DiscardStage, RetriesPermissionRefusalsWithBackoff) {
  std::vector<std::chrono::milliseconds> sleeps;
  int attempts = 0;
  auto sleep = [&](std::chrono::milliseconds ms) { sleeps.push_back(ms); };
  auto refused = retry_while_permission_denied(
      [&]() -> IoStatus {
        ++attempts;
        return std::unexpected(IoError::from_errno(EACCES));
      },
      sleep);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), IoErrorKind::PermissionDenied);
  EXPECT_EQ(attempts, 7);
  std::chrono::milliseconds total{0};
  for (auto s : sleeps) total += s;
  EXPECT_EQ(total, std::chrono::milliseconds(63));

  attempts = 0;
  sleeps.clear();
  auto other = retry_while_permission_denied(
      [&]() -> IoStatus {
        ++attempts;
        return std::unexpected(IoError::from_errno(EIO));
      },
      sleep);
  EXPECT_FALSE(other.has_value());
  EXPECT_EQ(attempts, 1);
  EXPECT_TRUE(sleeps.empty());
}

TEST(DiscardStage, RemovesTheStageAndLeavesNoDiscardName) {
  TempDir dir;
  auto file = create_unique_temp_file(dir.path(), kStagePrefix, kRandomNameLength, "");
  ASSERT_TRUE(file.has_value());
  auto path = file->path.path();
  file->fd.reset();
  ASSERT_TRUE(discard_stage(std::move(file->path)));
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(DirectoryFlush, RefusesAPathWithoutParent) {
  auto r = parent_directory_to_flush("/");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), IoErrorKind::InvalidInput);
  EXPECT_EQ(r.error().message(), "/ has no parent directory to flush");
  EXPECT_EQ(parent_directory_to_flush("blobs").value(), ".");  // a relative data directory
  EXPECT_EQ(parent_directory_to_flush("data/blobs").value(), "data");
  TempDir dir;
  ASSERT_TRUE(create_dir_all_flushed(dir.path() / "a" / "b" / "c"));
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "a" / "b" / "c"));
  EXPECT_TRUE(flush_directory_tree(dir.path()));
}

TEST(FileBlobStore, UploadIdsNameOneFileInsideUploads) {
  TempDir dir;
  FileBlobStore store(dir.path() / "blobs");
  test_support::write_file(dir.path() / "victim", "keep me");
  for (std::string_view id :
       std::vector<std::string_view>{"../../victim", "..", "a/b", "", std::string_view("a\0b", 3)}) {
    auto r = store.remove_upload(id);
    ASSERT_FALSE(r.has_value()) << id;
    ASSERT_NE(r.error().cause(), nullptr);
    EXPECT_EQ(r.error().cause()->kind(), IoErrorKind::InvalidInput);
  }
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "victim"));
  EXPECT_TRUE(store.remove_upload("never-written"));
}

}  // namespace
}  // namespace didiz::storage::blob
