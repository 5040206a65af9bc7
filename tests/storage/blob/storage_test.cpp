#include "storage/blob/storage.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <stdexcept>
#include <thread>

#include "blob_support.hpp"

namespace didiz::storage::blob {
namespace {

namespace asio = boost::asio;
using test_support::run;
using test_support::TempDir;

struct Fixture {
  TempDir dir;
  std::shared_ptr<core::async::BlockingPool> pool =
      std::make_shared<core::async::BlockingPool>(core::async::BlockingPool::Options{.threads = 8});
  BlobStorage storage = BlobStorage::filesystem(dir.path(), pool);
  std::filesystem::path root() const { return dir.path() / "blobs"; }
  std::vector<std::filesystem::path> stages() const { return test_support::files_with_prefix(root(), kStagePrefix); }
  std::vector<std::string> stored() const { return storage.list_page_blocking(std::nullopt, 100).value().digests; }
};

BlobWriter::Chunk chunk(std::string s) { return std::make_shared<const std::string>(std::move(s)); }

TEST(BlobWriter, GathersBelowOneMebibyteAndHandsOverAtIt) {
  Fixture f;
  auto staged = run([&]() -> asio::awaitable<BlobResult<StagedBlob>> {
    auto w = co_await f.storage.create_writer();
    EXPECT_TRUE(w.has_value());
    EXPECT_EQ(w->stage_path().parent_path(), f.root());
    EXPECT_TRUE((co_await w->write_chunk(chunk(std::string(1'048'575, 'a')))).has_value());
    EXPECT_EQ(w->pending_bytes(), 1'048'575u);
    EXPECT_FALSE(w->batch_in_flight());
    EXPECT_TRUE((co_await w->write_chunk(chunk(""))).has_value());
    EXPECT_FALSE(w->batch_in_flight());
    EXPECT_TRUE((co_await w->write_chunk(chunk("b"))).has_value());
    EXPECT_TRUE(w->batch_in_flight());
    EXPECT_EQ(w->pending_bytes(), 0u);
    auto flushed = co_await w->flush();
    EXPECT_EQ(flushed.value_or(0), 1'048'576u);
    EXPECT_EQ(std::filesystem::file_size(w->stage_path()), 1'048'576u);  // visible to a reader of the stage
    EXPECT_TRUE((co_await w->write_chunk(chunk("tail"))).has_value());
    co_return co_await BlobWriter::finish(std::move(*w));
  }());
  ASSERT_TRUE(staged.has_value()) << staged.error().to_string();
  std::string all = std::string(1'048'575, 'a') + "b" + "tail";
  EXPECT_EQ(staged->digest(), test_support::sha_hex(all));
  EXPECT_EQ(staged->size(), all.size());
  EXPECT_EQ(test_support::read_file(staged->stage_path()), all);
}

// g++ 12 at -O1 inlines Asio's recycling frame allocator and then reports its
// matched operator new/delete pair as mismatched; the pairing is Asio's own.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
TEST(BlobWriter, DigestDoesNotDependOnChunkBoundaries) {
  const std::string content = test_support::pattern_bytes(3 * 1024 * 1024 + 17, 5);
  const std::vector<std::vector<std::size_t>> splits = {
      {content.size()}, {1, 1'048'575, 1'048'576, 1'048'593}, {0, 3 * 1024 * 1024, 0, 17}, {4096, 4096, 4096}};
  for (const auto& split : splits) {
    Fixture f;
    auto write_in_pieces = [&]() -> asio::awaitable<BlobResult<StagedBlob>> {
      auto w = co_await f.storage.create_writer();
      std::size_t at = 0;
      for (std::size_t n : split) {
        EXPECT_TRUE((co_await w->write_chunk(chunk(content.substr(at, n)))).has_value());
        at += n;
      }
      EXPECT_TRUE((co_await w->write_chunk(chunk(content.substr(at)))).has_value());
      co_return co_await BlobWriter::finish(std::move(*w));
    };
    auto staged = run(write_in_pieces());
    ASSERT_TRUE(staged.has_value());
    EXPECT_EQ(staged->digest(), test_support::sha_hex(content));
    EXPECT_EQ(staged->size(), content.size());
  }
}
#pragma GCC diagnostic pop

TEST(BlobWriter, DroppedWritersAndStagedBlobsLeaveNoStage) {
  TempDir dir;
  {
    auto pool = std::make_shared<core::async::BlockingPool>(core::async::BlockingPool::Options{.threads = 2});
    auto storage = BlobStorage::filesystem(dir.path(), pool);
    run([&]() -> asio::awaitable<int> {
      {
        auto w = co_await storage.create_writer();
        co_await w->write_chunk(chunk(std::string(2'000'000, 'x')));  // a batch still in flight
      }
      {
        auto staged = co_await storage.stage_bytes("dropped");
        EXPECT_TRUE(staged.has_value());
      }
      auto w = co_await storage.create_writer();
      co_await w->write_chunk(chunk("aborted"));
      EXPECT_TRUE((co_await BlobWriter::abort(std::move(*w))).has_value());
      co_return 0;
    }());
  }  // the pool goes last: a detached batch has finished and dropped its stage
  EXPECT_TRUE(test_support::files_with_prefix(dir.path(), kStagePrefix).empty());
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "blobs" / "sha256"));
}

TEST(StagedBlob, CommitExpectedRefusesAnyOtherDigestText) {
  Fixture f;
  const std::string payload = "payload";
  const std::string actual = test_support::sha_hex(payload);
  std::string upper = actual;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const std::string& expected : {test_support::sha_hex("other"), upper, "sha256:" + actual}) {
    auto r = run(f.storage.put_bytes_expected(payload, expected));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().to_string(), "filesystem blob backend commit for " + expected + ": digest mismatch: expected " +
                                         expected + ", got " + actual);
    EXPECT_TRUE(f.stages().empty());
    EXPECT_TRUE(f.stored().empty());
  }
  auto ok = run(f.storage.put_bytes_expected(payload, actual));
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(*ok, CommittedBlob::filesystem(actual, payload.size()));
}

TEST(BlobStorage, PutBytesIsIdempotent) {
  Fixture f;
  auto empty = run(f.storage.put_bytes(""));
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(*empty, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  auto a = run(f.storage.put_bytes("twice"));
  auto b = run(f.storage.put_bytes("twice"));
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, *b);
  EXPECT_EQ(f.stored().size(), 2u);
  EXPECT_TRUE(f.stages().empty());
}

TEST(BlobStorageConcurrency, ConcurrentCommitsOfOneDigestBothSucceed) {
  Fixture f;
  const std::string content = test_support::pattern_bytes(5 * 1024 * 1024, 11);
  for (int round = 0; round < 5; ++round) {
    asio::io_context ctx;
    std::vector<std::optional<BlobResult<CommittedBlob>>> results(2);
    for (auto& slot : results) {
      asio::co_spawn(
          ctx,
          [&]() -> asio::awaitable<void> {
            auto staged = co_await f.storage.stage_bytes(content);
            if (!staged) {
              slot = blob_fail(std::move(staged.error()));
              co_return;
            }
            slot = co_await StagedBlob::commit(std::move(*staged));
          },
          asio::detached);
    }
    std::thread other([&] { ctx.run(); });
    ctx.run();
    other.join();
    for (auto& r : results) {
      ASSERT_TRUE(r.has_value());
      ASSERT_TRUE(r->has_value()) << r->error().to_string();
      EXPECT_EQ((*r)->digest, test_support::sha_hex(content));
    }
    EXPECT_EQ(f.stored(), std::vector<std::string>{test_support::sha_hex(content)});
    EXPECT_TRUE(f.stages().empty());
    EXPECT_EQ(test_support::read_file(f.root() / "sha256" / test_support::sha_hex(content).substr(0, 2) /
                                 test_support::sha_hex(content).substr(2, 2) / test_support::sha_hex(content)),
              content);
    ASSERT_TRUE(f.storage.remove_blob_blocking(test_support::sha_hex(content)).value());
  }
}

std::string read_all(BlobRead& read) {
  std::string out;
  char buf[97];  // odd size: reads never line up with the range
  for (;;) {
    auto n = read.read_next(buf);
    EXPECT_TRUE(n.has_value());
    if (!n || *n == 0) return out;
    out.append(buf, *n);
  }
}

TEST(BlobStorage, ReadRangeServesExactlyTheResolvedBytes) {
  Fixture f;
  const std::string content = test_support::pattern_bytes(1000, 2);
  auto digest = run(f.storage.put_bytes(content)).value();
  struct Case {
    std::string_view header;
    std::size_t start, end;
  };
  const Case cases[] = {
      {"bytes=0-499", 0, 500},   {"bytes=500-", 500, 1000}, {"bytes=-200", 800, 1000}, {"bytes=-2000", 0, 1000},
      {"bytes=0-5000", 0, 1000}, {"BYTES= 0 - 9", 0, 10},   {"bytes=+5-+9", 5, 10},    {"bytes=0-1,3-4", 0, 1000},
      {"bytes=1000-", 0, 1000},  // unsatisfiable: the caller answers 416; the read is whole
  };
  for (const auto& c : cases) {
    auto read = run(f.storage.read_range(digest, parse_byte_range_header(c.header, content.size())));
    ASSERT_TRUE(read.has_value()) << c.header;
    EXPECT_EQ(read->start(), c.start) << c.header;
    EXPECT_EQ(read->end(), c.end) << c.header;
    EXPECT_EQ(read->total_size(), 1000u);
    EXPECT_TRUE(read->validator().has_value());
    EXPECT_GE(read->fd(), 0);
    EXPECT_EQ(read_all(*read), content.substr(c.start, c.end - c.start)) << c.header;
  }
  auto beyond = run(f.storage.read_range(digest, ByteRangeRequest::satisfiable(10, 1001)));
  ASSERT_FALSE(beyond.has_value());
  EXPECT_EQ(beyond.error().to_string(),
            "filesystem blob backend open for " + digest + ": range 10..1001 exceeds 1000 bytes");
  const std::string missing(64, '5');
  auto absent = run(f.storage.read_range(missing, ByteRangeRequest::not_understood()));
  ASSERT_FALSE(absent.has_value());
  EXPECT_EQ(absent.error().to_string(),
            "filesystem blob backend open for " + missing + ": blob " + missing + " not found");
  auto traversal = run(f.storage.read_range("../../etc/passwd", ByteRangeRequest::not_understood()));
  ASSERT_FALSE(traversal.has_value());
  EXPECT_TRUE(traversal.error().is<detail::NotFound>());
}

TEST(BlobStorage, AFileShorterThanItsRangeFailsTheRead) {
  Fixture f;
  const std::string content = test_support::pattern_bytes(5000, 4);
  auto digest = run(f.storage.put_bytes(content)).value();
  auto read = run(f.storage.read_range(digest, ByteRangeRequest::satisfiable(1000, 5000)));
  ASSERT_TRUE(read.has_value());
  std::filesystem::resize_file(f.root() / "sha256" / digest.substr(0, 2) / digest.substr(2, 2) / digest, 3000);
  std::string got;
  char buf[1024];
  BlobResult<std::size_t> n;
  while ((n = read->read_next(buf)) && *n > 0) got.append(buf, *n);
  ASSERT_FALSE(n.has_value());
  EXPECT_EQ(got.size(), 2000u);
  ASSERT_NE(n.error().cause(), nullptr);
  EXPECT_EQ(n.error().cause()->kind(), IoErrorKind::UnexpectedEof);
  EXPECT_EQ(n.error().cause()->message(), "blob stream declared 4000 bytes but yielded 2000");
  EXPECT_EQ(n.error().to_string(), "filesystem blob backend open for " + digest + ": I/O error");
  // The whole-blob read measures first too, and refuses the short file.
  auto whole = run(f.storage.read_range(digest, ByteRangeRequest::not_understood()));
  ASSERT_TRUE(whole.has_value());
  std::filesystem::resize_file(f.root() / "sha256" / digest.substr(0, 2) / digest.substr(2, 2) / digest, 10);
  EXPECT_FALSE(whole->read_rest().has_value());
}

TEST(BlobStorage, InMemoryReadsAreBounded) {
  Fixture f;
  const std::string limit_sized(kReadBlockingLimit, 'z');
  auto at_limit = run(f.storage.put_bytes(limit_sized)).value();
  auto over = run(f.storage.put_bytes(limit_sized + "!")).value();
  auto whole = f.storage.read_blocking(at_limit);
  ASSERT_TRUE(whole.has_value());
  EXPECT_EQ(whole->size(), kReadBlockingLimit);
  auto refused = f.storage.read_blocking(over);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().to_string(),
            "filesystem blob backend open for " + over + ": blob size 16777217 exceeds 16777216 byte limit");

  auto part = run(f.storage.read_range_bytes(at_limit, 100, 110, 10));
  EXPECT_EQ(part.value_or(""), std::string(10, 'z'));
  auto too_long = run(f.storage.read_range_bytes(at_limit, 100, 111, 10));
  ASSERT_FALSE(too_long.has_value());
  EXPECT_EQ(too_long.error().detail_text(), "blob size 11 exceeds 10 byte limit");
}

TEST(BlobStorage, PresenceStatVerifyAndListing) {
  Fixture f;
  auto a = run(f.storage.put_bytes("a")).value();
  const std::string absent(64, '7');
  auto present = run(f.storage.present_digests({a, absent, a}));
  ASSERT_TRUE(present.has_value());
  EXPECT_EQ(*present, (std::unordered_set<std::string>{a}));
  EXPECT_TRUE(run(f.storage.present_digests({})).value().empty());

  EXPECT_EQ(run(f.storage.stat(a)).value()->size, 1u);
  EXPECT_EQ(run(f.storage.stat(absent)).value(), std::nullopt);
  EXPECT_TRUE(run(f.storage.verify_blob(a)).value());
  test_support::write_file(f.root() / "sha256" / a.substr(0, 2) / a.substr(2, 2) / a, "b");
  EXPECT_FALSE(run(f.storage.verify_blob(a)).value());
  auto gone = run(f.storage.verify_blob(absent));
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error().to_string(),
            "filesystem blob backend verify for " + absent + ": blob " + absent + " not found");
  auto page = run(f.storage.list_page(std::nullopt, 10));
  EXPECT_EQ(page.value().digests, std::vector<std::string>{a});
  EXPECT_TRUE(run(f.storage.health()).has_value());
  EXPECT_EQ(f.storage.identity(), "filesystem/v1:" + f.root().string());
  EXPECT_EQ(BlobStorage::filesystem(f.dir.path(), f.pool).identity(), f.storage.identity());
}

TEST(BlobStorage, MaterializeLeasesTheStoredFile) {
  Fixture f;
  auto digest = run(f.storage.put_bytes("leased")).value();
  auto one = run(f.storage.materialize(digest));
  auto two = run(f.storage.materialize(digest));
  ASSERT_TRUE(one && two);
  EXPECT_NE(one->path(), two->path());
  ASSERT_TRUE(f.storage.remove_blob_blocking(digest).value());
  ASSERT_TRUE(run(f.storage.health()).has_value());  // the purge keeps live leases
  EXPECT_EQ(test_support::read_file(one->path()), "leased");
  const std::string missing(64, '9');
  auto none = run(f.storage.materialize(missing));
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().to_string(),
            "filesystem blob backend materialize for " + missing + ": blob " + missing + " not found");
}

TEST(BlobStorage, UploadFilesAreWrittenAtOffsetsAndCommittedByDigest) {
  Fixture f;
  const std::string id = "upload-1";
  EXPECT_EQ(run(f.storage.write_upload(id, 0, "hello wor")).value(), 9u);
  EXPECT_EQ(run(f.storage.write_upload(id, 6, "world")).value(), 11u);  // rewrites from the offset
  auto gap = run(f.storage.write_upload(id, 12, "x"));
  ASSERT_FALSE(gap.has_value());
  EXPECT_EQ(gap.error().to_string(), "filesystem blob backend write: range 12..12 exceeds 11 bytes");

  auto wrong = run(f.storage.commit_upload_file(id, test_support::sha_hex("something else")));
  ASSERT_FALSE(wrong.has_value());
  EXPECT_TRUE(wrong.error().is<detail::DigestMismatch>());
  EXPECT_TRUE(std::filesystem::exists(f.root() / "uploads" / id));

  auto digest = test_support::sha_hex("hello world");
  auto committed = run(f.storage.commit_upload_file(id, digest));
  ASSERT_TRUE(committed.has_value()) << committed.error().to_string();
  EXPECT_EQ(*committed, CommittedBlob::filesystem(digest, 11));
  EXPECT_FALSE(std::filesystem::exists(f.root() / "uploads" / id));
  EXPECT_EQ(f.storage.read_blocking(digest).value(), "hello world");
  // A repeated finish of the same upload finds the blob already stored.
  EXPECT_EQ(run(f.storage.commit_upload_file(id, digest)).value(), CommittedBlob::filesystem(digest, 11));
  auto never = run(f.storage.commit_upload_file("other", digest + "0"));
  ASSERT_FALSE(never.has_value());
  EXPECT_TRUE(never.error().is<detail::NotFound>());

  for (std::string bad : {"../escape", "a/b", ".."}) {
    auto refused = run(f.storage.write_upload(bad, 0, "x"));
    ASSERT_FALSE(refused.has_value()) << bad;
    EXPECT_FALSE(std::filesystem::exists(f.dir.path() / "escape"));
  }
  EXPECT_TRUE(run(f.storage.remove_upload("gone-already")).has_value());
}

TEST(BlobStorage, TheS3BackendRefusesBlockingAccess) {
  Fixture f;
  auto staging = std::make_shared<FileBlobStore>(f.dir.path() / "blob-staging");
  auto s3 = BlobStorage::from_backend(BlobBackend::s3(S3BackendHandle{nullptr, staging, true, true}), f.pool);
  const std::string d(64, 'c');
  auto text = [](const BlobError& e) { return e.to_string(); };
  EXPECT_EQ(text(s3.read_blocking(d).error()),
            "s3 blob backend open: blocking blob access on the s3 backend is unsupported");
  EXPECT_EQ(text(s3.head_blocking(d).error()),
            "s3 blob backend head: blocking blob access on the s3 backend is unsupported");
  EXPECT_EQ(text(s3.local_blob_path(d).error()),
            "s3 blob backend head: blocking blob access on the s3 backend is unsupported");
  EXPECT_EQ(text(s3.acquire_lease_blocking(d).error()),
            "s3 blob backend materialize: blocking blob access on the s3 backend is unsupported");
  EXPECT_EQ(text(s3.list_page_blocking(std::nullopt, 1).error()),
            "s3 blob backend list: blocking blob access on the s3 backend is unsupported");
  EXPECT_EQ(text(s3.remove_blob_blocking(d).error()),
            "s3 blob backend delete: blocking blob access on the s3 backend is unsupported");
  EXPECT_EQ(text(s3.stage_reader_blocking([](std::span<char>) -> BlobResult<std::size_t> { return 0; }).error()),
            "s3 blob backend write: blocking blob access on the s3 backend is unsupported");
  EXPECT_FALSE(std::filesystem::exists(staging->root()));

  // The S3 backend stages locally; a blocking commit refuses and drops the stage.
  auto staged = run(s3.stage_bytes("s3 bytes"));
  ASSERT_TRUE(staged.has_value());
  EXPECT_TRUE(staged->is_s3());
  EXPECT_EQ(staged->stage_path().parent_path(), staging->root());
  auto refused = s3.commit_blocking(std::move(*staged));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(text(refused.error()), "s3 blob backend commit: blocking commit on the s3 backend is unsupported");
  EXPECT_TRUE(test_support::files_with_prefix(staging->root(), kStagePrefix).empty());

  // A staging root that cannot be created names the s3 backend.
  test_support::write_file(f.dir.path() / "not-a-dir", "file");
  auto blocked =
      BlobStorage::from_backend(BlobBackend::s3(S3BackendHandle{
                                    nullptr, std::make_shared<FileBlobStore>(f.dir.path() / "not-a-dir"), true, true}),
                                f.pool);
  auto writer = run(blocked.create_writer());
  ASSERT_FALSE(writer.has_value());
  EXPECT_EQ(text(writer.error()), "s3 blob backend write: I/O error");
}

TEST(BlobStorage, StageReaderStagesEverythingTheReaderYields) {
  Fixture f;
  const std::string content = test_support::pattern_bytes(2 * 1024 * 1024 + 5, 9);
  std::size_t at = 0;
  auto staged = f.storage.stage_reader_blocking([&](std::span<char> buf) -> BlobResult<std::size_t> {
    std::size_t n = std::min<std::size_t>({buf.size(), content.size() - at, 300'000});
    std::copy_n(content.data() + at, n, buf.data());
    at += n;
    return n;
  });
  ASSERT_TRUE(staged.has_value());
  EXPECT_EQ(staged->digest(), test_support::sha_hex(content));
  auto committed = f.storage.commit_blocking(std::move(*staged));
  ASSERT_TRUE(committed.has_value());
  EXPECT_EQ(f.storage.read_blocking(committed->digest).value(), content);
  EXPECT_TRUE(f.stages().empty());

  auto failing = f.storage.stage_reader_blocking(
      [](std::span<char>) -> BlobResult<std::size_t> { return blob_fail(BlobError::io(IoError::from_errno(ECONNRESET))); });
  ASSERT_FALSE(failing.has_value());
  EXPECT_EQ(failing.error().to_string(), "I/O error");  // the reader's failure, without context
  EXPECT_TRUE(f.stages().empty());
}

TEST(BlobStorage, LocalBlobPathNamesOnlyAStoredBlobFile) {
  Fixture f;
  auto committed = f.storage.commit_blocking(run(f.storage.stage_bytes("local")).value()).value();
  auto path = f.storage.local_blob_path(committed.digest);
  ASSERT_TRUE(path.has_value());
  ASSERT_TRUE(path->has_value());
  EXPECT_EQ(**path, f.root() / "sha256" / committed.digest.substr(0, 2) / committed.digest.substr(2, 2) /
                        committed.digest);
  // Absent, or not a digest at all, is no file and no error.
  for (const std::string& other : {std::string(64, 'd'), std::string("../x"), committed.digest.substr(1)}) {
    auto none = f.storage.local_blob_path(other);
    ASSERT_TRUE(none.has_value()) << other;
    EXPECT_FALSE(none->has_value()) << other;
  }
}

TEST(BlobStorage, ConfigureRefusesTheUnbuiltS3Backend) {
  Fixture f;
  auto fs = BlobStorage::configure({f.dir.path(), BlobBackendKind::Filesystem}, f.pool);
  ASSERT_TRUE(fs.has_value());
  EXPECT_EQ(fs->identity(), f.storage.identity());
  auto s3 = BlobStorage::configure({f.dir.path(), BlobBackendKind::S3}, f.pool);
  ASSERT_FALSE(s3.has_value());
  EXPECT_EQ(s3.error().message(), "build S3 blob backend configuration");
  EXPECT_FALSE(std::filesystem::exists(f.root()));
}

TEST(BlobWriter, AFailedBatchIsReportedByTheNextCallAndRemovesTheStage) {
  Fixture f;
  // A file-size limit makes the kernel refuse the batch's write (EFBIG).
  struct rlimit old {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  small.rlim_cur = 1'500'000;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  std::filesystem::path stage;
  auto finished = run([&]() -> asio::awaitable<BlobResult<StagedBlob>> {
    auto w = co_await f.storage.create_writer();
    stage = w->stage_path();
    EXPECT_TRUE((co_await w->write_chunk(chunk(std::string(2 * 1024 * 1024, 'q')))).has_value());
    co_return co_await BlobWriter::finish(std::move(*w));
  }());
  ::setrlimit(RLIMIT_FSIZE, &old);
  ::signal(SIGXFSZ, old_handler);
  ASSERT_FALSE(finished.has_value());
  EXPECT_EQ(finished.error().to_string(), "filesystem blob backend write: I/O error");
  ASSERT_NE(finished.error().cause(), nullptr);
  EXPECT_EQ(finished.error().cause()->os_code(), EFBIG);
  EXPECT_FALSE(std::filesystem::exists(stage));
  EXPECT_TRUE(f.stages().empty());
}

TEST(BlobStorage, AStepThatThrowsBecomesAnIoErrorAndReturnsItsPermit) {
  Fixture f;
  const auto& store = *f.storage.backend().staging();
  auto step = []() -> BlobResult<int> { throw std::runtime_error("disk on fire"); };
  auto r = run(run_blocking_step<int>(*f.pool, store, BlobOperation::Materialize, std::string(64, '2'), step));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().to_string(), "filesystem blob backend materialize for " + std::string(64, '2') + ": I/O error");
  ASSERT_NE(r.error().cause(), nullptr);
  EXPECT_EQ(r.error().cause()->kind(), IoErrorKind::Other);
  EXPECT_EQ(r.error().cause()->message(), "task failed: disk on fire");
  EXPECT_EQ(store.worker().available_permits(), kBlobWorkerPermits);
}

TEST(BlobStorageConcurrency, EightBlockingStepsPerStoreAtATime) {
  Fixture f, other;
  const auto& store = *f.storage.backend().staging();
  std::vector<core::async::SemaphorePermit> held;
  for (std::size_t i = 0; i < kBlobWorkerPermits; ++i) held.push_back(*store.worker().try_acquire());
  asio::io_context ctx;
  bool ninth_done = false, other_done = false;
  asio::co_spawn(
      ctx,
      [&]() -> asio::awaitable<void> {
        co_await f.storage.stat(std::string(64, '1'));
        ninth_done = true;
      },
      asio::detached);
  asio::co_spawn(
      ctx,
      [&]() -> asio::awaitable<void> {
        co_await other.storage.stat(std::string(64, '1'));
        other_done = true;
      },
      asio::detached);
  while (!other_done) ctx.run_one();  // the other store has permits of its own
  EXPECT_FALSE(ninth_done);
  EXPECT_EQ(store.worker().waiting(), 1u);
  held.pop_back();
  while (!ninth_done) ctx.run_one();
  ctx.run();                                          // until the pool threads let go of the context's executor
  EXPECT_EQ(store.worker().available_permits(), 1u);  // the step returned its permit
}

}  // namespace
}  // namespace didiz::storage::blob
