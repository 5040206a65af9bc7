// The S3 backend against the fault-injecting fake S3: retries, conditional
// writes, multipart uploads and their journals, reads under timeouts,
// listings, and the facade on top.

// g++ 12 mistakes Asio's recycled coroutine-frame allocator for a mismatched
// new/delete pair in every coroutine here; the pairing is Asio's own.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <gtest/gtest.h>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "../blob_support.hpp"
#include "s3_support.hpp"
#include <ctime>

#include "core/text/hex.hpp"
#include "storage/blob/s3/sigv4.hpp"
#include "storage/blob/storage.hpp"

namespace didiz::storage::blob::s3 {
namespace {

namespace asio = boost::asio;
using blob::test_support::pattern_bytes;
using blob::test_support::sha_hex;
using blob::test_support::TempDir;
using test_support::FakeS3;
using test_support::run;

struct Fixture {
  FakeS3 fake;
  TempDir dir;
  std::shared_ptr<core::async::BlockingPool> pool =
      std::make_shared<core::async::BlockingPool>(core::async::BlockingPool::Options{.threads = 8});

  std::shared_ptr<S3Backend> backend(S3Settings s) {
    return S3Backend::create(std::move(s), dir.path(), pool, test_support::fast_options());
  }
  BlobStorage storage(S3Settings s) {
    auto remote = backend(s);
    return BlobStorage::from_backend(
        BlobBackend::s3(S3BackendHandle{remote, remote->staging(), s.conditional_writes, s.checksum_writes}), pool);
  }
  std::filesystem::path staging() const { return dir.path() / "blob-staging"; }
  std::vector<std::filesystem::path> stages() const {
    return blob::test_support::files_with_prefix(staging(), kStagePrefix);
  }
  // A local file of `bytes`, outside the staging root.
  std::filesystem::path file(const std::string& bytes) {
    auto p = dir.path() / ("src-" + std::to_string(++files_));
    blob::test_support::write_file(p, bytes);
    return p;
  }
  int files_ = 0;
};

std::string hex_of(const std::string& bytes) { return core::text::hex_encode(bytes); }

TEST(S3Backend, RoundTripThroughTheFacade) {
  Fixture f;
  auto s = f.fake.settings();
  s.prefix = "tenant-a";
  run([&]() -> asio::awaitable<int> {
    auto storage = f.storage(s);
    EXPECT_TRUE((co_await storage.health()).has_value());
    const std::string small = "hello s3";
    auto first = co_await storage.put_bytes_expected(small, sha_hex(small));
    EXPECT_TRUE(first.has_value()) << (first ? "" : first.error().to_string());
    EXPECT_EQ(first->proof, 1);  // conditional + checksum writes declared
    auto again = co_await storage.put_bytes_expected(small, sha_hex(small));
    EXPECT_TRUE(again.has_value());
    EXPECT_EQ(f.fake.requests("put_object").size(), 2u);
    EXPECT_EQ(f.fake.requests("get_object").size(), 0u);  // proved by its full-object checksum
    auto empty = co_await storage.put_bytes("");
    EXPECT_EQ(empty.value_or(""), sha_hex(""));

    auto st = co_await storage.stat(sha_hex(small));
    EXPECT_EQ(st.value()->size, small.size());
    EXPECT_FALSE(st.value()->modified.has_value());
    EXPECT_FALSE((co_await storage.stat(sha_hex("absent"))).value().has_value());
    EXPECT_EQ((co_await storage.read_range_bytes(sha_hex(small), 6, 8, 100)).value_or(""), "s3");
    auto whole = co_await storage.read_range(sha_hex(small), ByteRangeRequest::not_understood());
    EXPECT_EQ(whole->backend(), "s3");
    EXPECT_EQ(whole->total_size(), small.size());
    EXPECT_EQ((co_await storage.verify_blob(sha_hex(small))).value_or(false), true);
    auto local = co_await storage.materialize(sha_hex(small));
    EXPECT_EQ(blob::test_support::read_file(local->path()), small);
    auto page = co_await storage.list_page(std::nullopt, 10);
    EXPECT_EQ(page->digests.size(), 2u);
    // (no initializer lists here: g++ 12 cannot keep their arrays in a coroutine frame)
    std::vector<std::string> asked;
    asked.push_back(sha_hex(small));
    asked.push_back(sha_hex(small));
    asked.push_back(sha_hex("nope"));
    auto present = co_await storage.present_digests(std::move(asked));
    EXPECT_EQ(present.value().size(), 1u);
    EXPECT_TRUE(present.value().contains(sha_hex(small)));
    auto missing = co_await storage.verify_blob(sha_hex("nope"));
    EXPECT_EQ(missing.error().to_string(), "s3 blob backend verify for " + sha_hex("nope") + ": blob " +
                                               sha_hex("nope") + " not found");
    co_return 0;
  }());
  auto state = f.fake.state();
  EXPECT_TRUE(state.at("objects").as_object().contains("tenant-a/sha256/" + sha_hex("hello s3")));
  EXPECT_TRUE(f.stages().empty());
}

TEST(S3Backend, RetriesTransientFailuresWithinMaxRetries) {
  struct Case {
    std::uint32_t max_retries;
    int failures;
    std::size_t attempts;
    bool ok;
  };
  for (const auto& c : std::vector<Case>{{0, 1, 1, false}, {3, 2, 3, true}, {1, 2, 2, false}}) {
    Fixture f;
    auto s = f.fake.settings();
    s.max_retries = c.max_retries;
    f.fake.script(R"([{"op":"put_object","status":503,"code":"SlowDown","times":)" + std::to_string(c.failures) +
                  "}]");
    auto path = f.file("payload");
    auto got = run([&]() -> asio::awaitable<BlobResult<bool>> {
      auto b = f.backend(s);
      co_return co_await b->upload_file(path, sha_hex("payload"), 7);
    }());
    EXPECT_EQ(got.has_value(), c.ok) << c.max_retries;
    EXPECT_EQ(f.fake.requests("put_object").size(), c.attempts) << c.max_retries;
    if (!c.ok) {
      EXPECT_EQ(got.error().to_string(), "s3 blob backend commit for " + sha_hex("payload") +
                                             ": I/O error");
      EXPECT_EQ(got.error().cause()->message(), "s3 request failed: unhandled error (SlowDown)");
    }
  }
}

TEST(S3Backend, ConditionalConflictsAreRetriedAtOnceThenReported) {
  Fixture f;
  f.fake.script(R"([{"op":"put_object","status":409,"code":"ConditionalRequestConflict","times":4}])");
  auto path = f.file("contested");
  auto got = run([&]() -> asio::awaitable<BlobResult<bool>> {
    co_return co_await f.backend(f.fake.settings())->upload_file(path, sha_hex("contested"), 9);
  }());
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().cause()->message(), "conditional write conflicted with another request");
  EXPECT_EQ(f.fake.requests("put_object").size(), 4u);
}

TEST(S3Backend, ThresholdChoosesBetweenOnePutAndMultipart) {
  Fixture f;
  auto s = f.fake.settings();
  const std::string at = pattern_bytes(s.multipart_threshold, 1);
  const std::string over = pattern_bytes(s.multipart_threshold + 1, 2);
  auto p1 = f.file(at), p2 = f.file(over);
  run([&]() -> asio::awaitable<int> {
    auto b = f.backend(s);
    EXPECT_TRUE((co_await b->upload_file(p1, sha_hex(at), at.size())).has_value());
    EXPECT_EQ(f.fake.requests("put_object").size(), 1u);
    EXPECT_EQ(f.fake.requests("create_multipart_upload").size(), 0u);
    auto big = co_await b->upload_file(p2, sha_hex(over), over.size());
    EXPECT_TRUE(big.has_value()) << (big ? "" : big.error().to_string());
    EXPECT_EQ(f.fake.requests("put_object").size(), 1u);
    EXPECT_EQ(f.fake.requests("create_multipart_upload").size(), 1u);
    EXPECT_EQ(f.fake.requests("complete_multipart_upload").size(), 1u);
    co_return 0;
  }());
  EXPECT_FALSE(std::filesystem::exists(f.staging() / "s3-multipart" / sha_hex(over)));
  // Every part carried its SHA-256 as signed payload hash and checksum.
  for (const auto& r : f.fake.requests("upload_part")) {
    EXPECT_EQ(r.at("headers").at("x-amz-content-sha256").as_string(), r.at("body_sha256").as_string());
    EXPECT_TRUE(r.at("headers").as_object().contains("x-amz-checksum-sha256"));
  }
}

TEST(S3Backend, ARetriedPartCarriesTheBytesOfItsFirstAttempt) {
  Fixture f;
  auto s = f.fake.settings();
  s.upload_concurrency = 1;
  const std::string content = pattern_bytes(11 << 20, 3);  // parts of 5, 5 and 1 MiB
  f.fake.script(R"([{"op":"upload_part","nth":2,"status":500,"code":"InternalError"}])");
  auto path = f.file(content);
  auto got = run([&]() -> asio::awaitable<BlobResult<bool>> {
    co_return co_await f.backend(s)->upload_file(path, sha_hex(content), content.size());
  }());
  ASSERT_TRUE(got.has_value()) << got.error().to_string();
  auto parts = f.fake.requests("upload_part");
  ASSERT_EQ(parts.size(), 4u);
  EXPECT_EQ(parts[1].at("query").at("partNumber"), parts[2].at("query").at("partNumber"));
  EXPECT_EQ(parts[1].at("body_sha256"), parts[2].at("body_sha256"));
  EXPECT_EQ(parts[1].at("body_len").as_int64(), 5 << 20);
  auto obj = f.fake.state().at("objects").at("sha256/" + sha_hex(content)).as_object();
  EXPECT_EQ(obj.at("sha256").as_string(), sha_hex(content));
}

TEST(S3Backend, RefusesBlobsBeyondTenThousandPartsBeforeAnyRequest) {
  Fixture f;
  EXPECT_EQ(effective_part_size(100'000'000'000, 5 << 20), 10'000'000u);
  EXPECT_EQ(effective_part_size(53'687'091'200'000, 5 << 20), 5'368'709'120u);
  auto path = f.file("x");
  auto got = run([&]() -> asio::awaitable<BlobResult<bool>> {
    co_return co_await f.backend(f.fake.settings())->upload_file(path, sha_hex("x"), 53'687'091'200'001);
  }());
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().to_string(), "s3 blob backend commit for " + sha_hex("x") +
                                         ": blob size 53687091200001 exceeds 53687091200000 byte limit");
  EXPECT_TRUE(f.fake.log().empty());
}

TEST(S3Backend, ConcurrentLargeCommitsShareOneUpload) {
  Fixture f;
  auto s = f.fake.settings();
  const std::string content = pattern_bytes(6 << 20, 4);
  auto p1 = f.file(content), p2 = f.file(content);
  // Slow creation keeps the first acquisition in flight while the second asks.
  f.fake.script(R"([{"op":"create_multipart_upload","stall_head":0.5}])");
  run([&]() -> asio::awaitable<int> {
    using namespace boost::asio::experimental::awaitable_operators;
    auto b = f.backend(s);
    auto [r1, r2] = co_await (b->upload_file(p1, sha_hex(content), content.size()) &&
                              b->upload_file(p2, sha_hex(content), content.size()));
    EXPECT_TRUE(r1.has_value()) << (r1 ? "" : r1.error().to_string());
    EXPECT_TRUE(r2.has_value()) << (r2 ? "" : r2.error().to_string());
    EXPECT_NE(r1.value_or(false), r2.value_or(false));  // one stored it, the other proved it
    EXPECT_EQ(b->client().builds(), 1u);                 // one client for both
    co_return 0;
  }());
  EXPECT_EQ(f.fake.requests("create_multipart_upload").size(), 1u);
  EXPECT_TRUE(f.fake.state().at("uploads").as_object().empty());
}

TEST(S3Backend, ACompletionAnsweringAnErrorIsNeverStored) {
  Fixture f;
  auto s = f.fake.settings();
  s.max_retries = 0;
  const std::string content = pattern_bytes((1 << 20) + 5, 5);
  f.fake.script(R"([{"op":"complete_multipart_upload","ok_error":"InternalError"}])");
  auto path = f.file(content);
  auto got = run([&]() -> asio::awaitable<BlobResult<bool>> {
    co_return co_await f.backend(s)->upload_file(path, sha_hex(content), content.size());
  }());
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().cause()->message(), "s3 request failed: unhandled error (InternalError)");
  auto state = f.fake.state();
  EXPECT_TRUE(state.at("objects").as_object().empty());
  EXPECT_TRUE(state.at("uploads").as_object().empty());  // aborted
  EXPECT_FALSE(std::filesystem::exists(f.staging() / "s3-multipart" / sha_hex(content)));
}

TEST(S3Backend, BodiesAreBoundPerChunkNotAsAWhole) {
  Fixture f;
  auto s = f.fake.settings();
  s.request_timeout = std::chrono::seconds(1);
  const std::string content = pattern_bytes(40 * 1024, 6);
  f.fake.put_object("sha256/" + sha_hex(content), hex_of(content), "");
  // Chunks every 0.25 s for 2.5 s: the whole is longer than the timeout.
  f.fake.script(R"([{"op":"get_object","chunk_delay":0.25,"chunk_size":4096},
                    {"op":"get_object","nth":2,"stall_body":3,"after_bytes":100}])");
  run([&]() -> asio::awaitable<int> {
    auto b = f.backend(s);
    auto steady = co_await b->verify_blob(sha_hex(content));
    EXPECT_TRUE(steady.value_or(false)) << (steady ? "" : steady.error().to_string());
    auto stalled = co_await b->verify_blob(sha_hex(content));
    EXPECT_FALSE(stalled.has_value());
    if (!stalled) {
      EXPECT_EQ(stalled.error().cause()->message(), "s3 request failed: deadline has elapsed");
    }
    co_return 0;
  }());
}

TEST(S3Backend, ATimeoutBeyondAnyDeadlineRefusesReadsOnly) {
  Fixture f;
  auto s = f.fake.settings();
  s.request_timeout = std::chrono::seconds(INT64_MAX);
  f.fake.put_object("sha256/" + sha_hex("x"), hex_of("x"), "");
  run([&]() -> asio::awaitable<int> {
    auto b = f.backend(s);
    EXPECT_TRUE((co_await b->stat_blob(sha_hex("x"))).value().has_value());
    auto read = co_await b->verify_blob(sha_hex("x"));
    EXPECT_FALSE(read.has_value());
    if (!read) {
      EXPECT_EQ(read.error().cause()->message(), "s3 request failed: request timeout exceeds the supported duration");
    }
    co_return 0;
  }());
  EXPECT_TRUE(f.fake.requests("get_object").empty());
}

TEST(S3Backend, ATruncatedDownloadLeavesNoStage) {
  Fixture f;
  const std::string content = pattern_bytes(300 * 1024, 7);
  f.fake.put_object("sha256/" + sha_hex(content), hex_of(content), "");
  f.fake.script(R"([{"op":"get_object","truncate":1000,"times":9}])");
  auto s = f.fake.settings();
  s.max_retries = 0;
  run([&]() -> asio::awaitable<int> {
    auto storage = f.storage(s);
    auto got = co_await storage.materialize(sha_hex(content));
    EXPECT_FALSE(got.has_value());
    auto read = co_await storage.read_range_bytes(sha_hex(content), 0, content.size(), content.size());
    EXPECT_FALSE(read.has_value());
    co_return 0;
  }());
  EXPECT_TRUE(f.stages().empty());
}

TEST(S3Backend, ListingChecksTokensAndKeys) {
  Fixture f;
  for (int i = 0; i < 5; ++i) f.fake.put_object("sha256/" + sha_hex(std::to_string(i)), "00", "");
  f.fake.put_object("sha256/" + std::string(64, 'A'), "00", "");
  f.fake.put_object("other/" + sha_hex("z"), "00", "");
  run([&]() -> asio::awaitable<int> {
    auto b = f.backend(f.fake.settings());
    std::vector<std::string> all;
    std::optional<std::string> cursor;
    int pages = 0;
    do {
      auto page = co_await b->list_page(cursor, 2);
      EXPECT_TRUE(page.has_value());
      if (!page) break;
      all.insert(all.end(), page->digests.begin(), page->digests.end());
      cursor = page->next_cursor;
      ++pages;
    } while (cursor);
    EXPECT_EQ(all.size(), 5u);
    EXPECT_EQ(pages, 3);
    auto bad = co_await b->list_page(std::nullopt, 0);
    EXPECT_EQ(bad.error().cause()->message(), "s3 returned an invalid list page size");
    f.fake.script(R"([{"op":"list_objects","repeat_token":true}])");
    auto first = co_await b->list_page(std::nullopt, 2);
    auto repeated = co_await b->list_page(first->next_cursor, 2);
    EXPECT_TRUE(first.has_value());
    auto again = co_await b->list_page(first->next_cursor, 2);
    (void)again;
    f.fake.script(R"([{"op":"list_objects","repeat_token":true}])");
    auto looped = co_await b->list_page(first->next_cursor, 2);
    EXPECT_FALSE(looped.has_value());
    if (!looped) {
      EXPECT_EQ(looped.error().to_string(), "s3 blob backend list: I/O error");
      EXPECT_EQ(looped.error().cause()->message(), "s3 returned an invalid list continuation token");
    }
    (void)repeated;
    co_return 0;
  }());
}

TEST(S3Backend, UploadFilesAreHashedUploadedAndRemoved) {
  Fixture f;
  const std::string bytes = "registry upload bytes";
  const std::string d = sha_hex(bytes);
  run([&]() -> asio::awaitable<int> {
    auto storage = f.storage(f.fake.settings());
    EXPECT_EQ((co_await storage.write_upload("up-1", 0, bytes)).value_or(0), bytes.size());
    auto wrong = co_await storage.commit_upload_file("up-1", sha_hex("other"));
    EXPECT_FALSE(wrong.has_value());
    if (!wrong) {
      EXPECT_EQ(wrong.error().detail_text(), "digest mismatch: expected " + sha_hex("other") + ", got " + d);
    }
    EXPECT_TRUE(std::filesystem::exists(f.staging() / "uploads" / "up-1"));  // kept for its owner
    auto first = co_await storage.commit_upload_file("up-1", d);
    EXPECT_TRUE(first.has_value()) << (first ? "" : first.error().to_string());
    EXPECT_FALSE(std::filesystem::exists(f.staging() / "uploads" / "up-1"));
    // Finishing the same upload again finds the object and proves it.
    auto again = co_await storage.commit_upload_file("up-1", d);
    EXPECT_TRUE(again.has_value());
    if (again) {
      EXPECT_EQ(again->proof, 1);
    }
    auto gone = co_await storage.commit_upload_file("never", sha_hex("never"));
    EXPECT_FALSE(gone.has_value());
    if (!gone) {
      EXPECT_TRUE(gone.error().is<detail::NotFound>());
    }
    co_return 0;
  }());
  EXPECT_EQ(f.fake.requests("put_object").size(), 1u);
}

TEST(S3Backend, PresenceProbesKeepAtMost32InFlight) {
  Fixture f;
  std::unordered_set<std::string> digests;
  for (int i = 0; i < 100; ++i) {
    digests.insert(sha_hex(std::to_string(i)));
    if (i % 3 == 0) f.fake.put_object("sha256/" + sha_hex(std::to_string(i)), "00", "");
  }
  f.fake.script(R"([{"op":"head_object","stall_head":0.2,"times":100}])");
  auto present = run([&]() -> asio::awaitable<BlobResult<std::unordered_set<std::string>>> {
    co_return co_await f.backend(f.fake.settings())->present_digests(digests);
  }());
  ASSERT_TRUE(present.has_value());
  EXPECT_EQ(present->size(), 34u);
  EXPECT_EQ(f.fake.requests("head_object").size(), 100u);
  auto max = f.fake.state().at("max_in_flight").at("head_object").as_int64();
  EXPECT_LE(max, 32);
  EXPECT_GE(max, 16);  // overlapped, not one by one
  // The first failure ends the batch, naming its digest.
  f.fake.script(R"([{"op":"head_object","nth":7,"status":403,"code":"AccessDenied"}])");
  auto failed = run([&]() -> asio::awaitable<BlobResult<std::unordered_set<std::string>>> {
    co_return co_await f.backend(f.fake.settings())->present_digests(digests);
  }());
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(failed.error().to_string().starts_with("s3 blob backend head for "));
}

TEST(S3Backend, AnExistingObjectIsProvedBeforeItIsAccepted) {
  Fixture f;
  const std::string content = "proved content";
  const std::string key = "sha256/" + sha_hex(content);
  auto path = f.file(content);
  struct Case {
    std::string stored;
    std::string checksum;
    std::string expect;  // empty: accepted
    std::size_t gets;
  };
  const std::vector<Case> cases = {
      {content, "COMPOSITE", "", 1},
      {content, "FULL_OBJECT", "", 0},
      {"proved contenT", "", "digest mismatch: expected " + sha_hex(content) + ", got " + sha_hex("proved contenT"), 1},
      {"short", "", "size mismatch: expected 14 bytes, got 5", 0},
  };
  for (const auto& c : cases) {
    f.fake.put_object(key, hex_of(c.stored), c.checksum);
    auto before = f.fake.requests("get_object").size();
    auto got = run([&]() -> asio::awaitable<BlobResult<bool>> {
      co_return co_await f.backend(f.fake.settings())->upload_file(path, sha_hex(content), content.size());
    }());
    if (c.expect.empty()) {
      EXPECT_TRUE(got.value_or(false)) << c.checksum;
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().detail_text(), c.expect);
    }
    EXPECT_EQ(f.fake.requests("get_object").size() - before, c.gets) << c.stored;
  }
}

TEST(S3Backend, MultipartJournalIsReusedAndAVanishedUploadRestartsOnce) {
  Fixture f;
  auto s = f.fake.settings();
  const std::string content = pattern_bytes((1 << 20) + 10, 8);
  auto path = f.file(content);
  run([&]() -> asio::awaitable<int> {
    auto b = f.backend(s);
    // A journal naming an upload the service no longer has.
    auto journal = b->multipart_journal_path(sha_hex(content));
    EXPECT_TRUE((co_await b->persist_multipart_journal(journal, "gone-upload")).has_value());
    EXPECT_FALSE((co_await b->persist_multipart_journal(journal, "other")).has_value());  // create-only
    EXPECT_EQ(blob::test_support::read_file(journal), "gone-upload");
    auto got = co_await b->upload_file(path, sha_hex(content), content.size());
    EXPECT_TRUE(got.has_value()) << (got ? "" : got.error().to_string());
    co_return 0;
  }());
  auto parts = f.fake.requests("upload_part");
  ASSERT_GE(parts.size(), 2u);
  EXPECT_EQ(parts[0].at("query").at("uploadId").as_string(), "gone-upload");
  EXPECT_EQ(f.fake.requests("create_multipart_upload").size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(f.staging() / "s3-multipart" / sha_hex(content)));
}

// Sends GET /didiz?location signed by our signer, with one byte of the
// request changed after signing when `tamper` says where; answers the status.
long send_signed(const FakeS3& fake, int tamper) {
  const std::string date = amz_date_of(static_cast<long long>(std::time(nullptr)));
  const std::string host = "127.0.0.1:" + std::to_string(fake.port());
  SigningRequest r{"GET", "/didiz", {{"location", ""}}, {}, std::string(kEmptyPayloadSha256)};
  r.headers = {{"host", host}, {"x-amz-date", date}, {"x-amz-content-sha256", std::string(kEmptyPayloadSha256)}};
  auto sig = sign_request(r, {std::string(test_support::kAccessKey), std::string(test_support::kSecretKey)},
                          test_support::kRegion, date);
  std::string auth = sig.authorization;
  std::string path = "/didiz?location=";
  if (tamper == 1) auth.back() = auth.back() == '0' ? '1' : '0';  // the signature's last digit
  if (tamper == 2) path = "/didiz?locatioN=";                     // the query
  CURL* c = curl_easy_init();
  curl_slist* h = nullptr;
  h = curl_slist_append(h, ("x-amz-date: " + date).c_str());
  h = curl_slist_append(h, ("x-amz-content-sha256: " + std::string(kEmptyPayloadSha256)).c_str());
  h = curl_slist_append(h, ("Authorization: " + auth).c_str());
  const std::string url = fake.base() + path;
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, h);
  curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, +[](char*, size_t s, size_t n, void*) -> size_t { return s * n; });
  long status = 0;
  if (curl_easy_perform(c) == CURLE_OK) curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(h);
  curl_easy_cleanup(c);
  return status;
}

TEST(S3Backend, TheFakeRefusesOneChangedByte) {
  FakeS3 fake;
  EXPECT_EQ(send_signed(fake, 0), 200);
  EXPECT_EQ(send_signed(fake, 1), 403);
  EXPECT_EQ(send_signed(fake, 2), 403);
}

TEST(S3Backend, SignaturesAreCheckedByteForByte) {
  Fixture f;
  auto s = f.fake.settings();
  // A request signed with another secret is refused by the fake's own check.
  auto wrong = test_support::fast_options(test_support::fake_environment(
      {{"AWS_ACCESS_KEY_ID", std::string(test_support::kAccessKey)}, {"AWS_SECRET_ACCESS_KEY", "fake/secret+kez"}}));
  run([&]() -> asio::awaitable<int> {
    auto good = S3Backend::create(s, f.dir.path(), f.pool, test_support::fast_options());
    EXPECT_TRUE((co_await good->probe_bucket()).has_value());
    auto bad = S3Backend::create(s, f.dir.path(), f.pool, wrong);
    auto refused = co_await bad->probe_bucket();
    EXPECT_FALSE(refused.has_value());
    if (!refused) {
      EXPECT_EQ(refused.error().cause()->message(), "s3 request failed: unhandled error (SignatureDoesNotMatch)");
    }
    co_return 0;
  }());
}

}  // namespace
}  // namespace didiz::storage::blob::s3
