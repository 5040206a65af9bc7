// The happy path against s3rver (npm, installed by scripts/install-deps into
// build/tools/s3rver): blobs of 0 B, 1 MiB and 12 MiB committed twice, read
// whole and by range, verified, materialized and listed through the facade.

// g++ 12 mistakes Asio's recycled coroutine-frame allocator for a mismatched
// new/delete pair in every coroutine here; the pairing is Asio's own.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <gtest/gtest.h>

#include <thread>

#include "../blob_support.hpp"
#include "s3_support.hpp"
#include "s3rver_process.hpp"
#include "storage/blob/s3/read_stream.hpp"
#include "storage/blob/storage.hpp"

namespace didiz::storage::blob::s3 {
namespace {

namespace asio = boost::asio;
using blob::test_support::pattern_bytes;
using blob::test_support::sha_hex;
using blob::test_support::TempDir;
using test_support::run;

using test_support::S3rver;

TEST(S3rver, BlobsRoundTripThroughTheFacade) {
  TempDir dir;
  S3rver server(dir.path() / "s3rver");
  ASSERT_TRUE(server.ready());
  S3Settings s;
  s.endpoint = "http://127.0.0.1:" + std::to_string(server.port()) + "/";
  s.bucket = "didiz";
  s.region = "us-east-1";
  s.path_style = true;
  s.conditional_writes = false;
  s.checksum_writes = false;
  s.multipart_threshold = 5 << 20;
  s.part_size = 5 << 20;
  s.request_timeout = std::chrono::seconds(30);
  BlobStorageSettings settings{dir.path() / "data", BlobBackendKind::S3, s};
  auto pool = std::make_shared<core::async::BlockingPool>(core::async::BlockingPool::Options{.threads = 8});
  // configure() reads credentials from the process environment.
  ::setenv("AWS_ACCESS_KEY_ID", "S3RVER", 1);
  ::setenv("AWS_SECRET_ACCESS_KEY", "S3RVER", 1);
  const std::vector<std::string> blobs = {std::string(), pattern_bytes(1 << 20, 11), pattern_bytes(12 << 20, 12)};
  run([&]() -> asio::awaitable<int> {
    auto configured = BlobStorage::configure(settings, pool);
    EXPECT_TRUE(configured.has_value());
    auto storage = std::move(*configured);
    EXPECT_EQ(storage.identity(), "s3/v1:us-east-1:didiz:");
    EXPECT_TRUE((co_await storage.health()).has_value());
    for (const auto& content : blobs) {
      const auto d = sha_hex(content);
      for (int round = 0; round < 2; ++round) {
        auto c = co_await storage.put_bytes_expected(content, d);
        EXPECT_TRUE(c.has_value()) << (c ? "" : c.error().to_string() + " / " + c.error().cause()->message());
        if (c) {
          EXPECT_EQ(c->proof, 2);  // neither guarantee declared
        }
      }
      auto st = co_await storage.stat(d);
      EXPECT_EQ(st.value().value_or(BlobStat{}).size, content.size());
      auto whole = co_await storage.read_range(d, ByteRangeRequest::not_understood());
      EXPECT_TRUE(whole.has_value());
      std::string got;
      for (;;) {
        auto chunk = co_await whole->stream()->next();
        EXPECT_TRUE(chunk.has_value());
        if (!chunk || !*chunk) break;
        got += **chunk;
      }
      EXPECT_TRUE(got == content) << content.size();
      if (!content.empty()) {
        const std::uint64_t a = content.size() / 3, b = content.size() / 3 * 2 + 1;
        auto part = co_await storage.read_range_bytes(d, a, b, content.size());
        EXPECT_TRUE(part.has_value()) << (part ? "" : part.error().to_string());
        EXPECT_TRUE(part.value_or("") == content.substr(a, b - a));
      }
      EXPECT_TRUE((co_await storage.verify_blob(d)).value_or(false));
      auto local = co_await storage.materialize(d);
      EXPECT_TRUE(local.has_value());
      if (local) {
        EXPECT_TRUE(blob::test_support::read_file(local->path()) == content);
      }
    }
    std::vector<std::string> listed;
    std::optional<std::string> cursor;
    do {
      // One page: s3rver 3.7.1 fails every ListObjectsV2 answer it would
      // truncate (paging is covered by the fake S3).
      auto page = co_await storage.list_page(cursor, 1000);
      EXPECT_TRUE(page.has_value()) << (page ? "" : page.error().to_string() + ": " + page.error().cause()->message());
      if (!page) break;
      listed.insert(listed.end(), page->digests.begin(), page->digests.end());
      cursor = page->next_cursor;
    } while (cursor);
    std::sort(listed.begin(), listed.end());
    std::vector<std::string> expected;
    for (const auto& b : blobs) expected.push_back(sha_hex(b));
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(listed, expected);
    co_return 0;
  }());
  EXPECT_TRUE(blob::test_support::files_with_prefix(settings.data_dir / "blob-staging", kStagePrefix).empty());
}

}  // namespace
}  // namespace didiz::storage::blob::s3
