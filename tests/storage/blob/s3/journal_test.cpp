// The multipart journal and the start-up sweep of abandoned uploads, against
// the fake S3; one test kills a committing child process with SIGKILL.

// g++ 12 mistakes Asio's recycled coroutine-frame allocator for a mismatched
// new/delete pair in every coroutine here; the pairing is Asio's own.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "../blob_support.hpp"
#include "s3_support.hpp"

namespace didiz::storage::blob::s3 {
namespace {

namespace asio = boost::asio;
using blob::test_support::pattern_bytes;
using blob::test_support::sha_hex;
using blob::test_support::TempDir;
using test_support::FakeS3;
using test_support::LogCapture;
using test_support::run;

std::shared_ptr<core::async::BlockingPool> new_pool() {
  return std::make_shared<core::async::BlockingPool>(core::async::BlockingPool::Options{.threads = 4});
}

void write_journal(const std::filesystem::path& dir, const std::string& name, const std::string& id) {
  blob::test_support::write_file(dir / name, id);
}

TEST(S3Sweep, AbortsAbandonedUploadsAndKeepsWhatItCannot) {
  FakeS3 fake;
  TempDir dir;
  auto pool = new_pool();
  auto& logs = LogCapture::get();
  logs.clear();
  auto s = fake.settings();
  s.prefix = "tenant-a";
  const auto journals = dir.path() / "blob-staging" / "s3-multipart";
  const std::string a = sha_hex("a"), b = sha_hex("b"), c = sha_hex("c"), owned = sha_hex("owned");
  write_journal(journals, a, "upload-a");
  write_journal(journals, b, "upload-b");
  write_journal(journals, c, "upload-c");
  write_journal(journals, owned, "upload-owned");
  write_journal(journals, std::string(64, 'A'), "upload-upper");
  write_journal(journals, sha_hex("empty"), "");
  fake.script(R"([{"op":"abort_multipart_upload","nth":2,"status":403,"code":"AccessDenied"}])");
  auto swept = run([&]() -> asio::awaitable<BlobResult<std::uint64_t>> {
    auto backend = S3Backend::create(s, dir.path(), pool, test_support::fast_options());
    auto guard = backend->staging()->registry()->register_path(journals / owned);
    co_return co_await backend->sweep_abandoned_multipart_uploads();
  }());
  ASSERT_TRUE(swept.has_value()) << swept.error().to_string();
  EXPECT_EQ(*swept, 2u);
  auto aborts = fake.requests("abort_multipart_upload");
  ASSERT_EQ(aborts.size(), 3u);
  for (const auto& r : aborts) EXPECT_TRUE(std::string(r.at("path").as_string()).starts_with("/didiz/tenant-a/sha256/"));
  int left = 0;
  for (const auto& d : {a, b, c}) left += std::filesystem::exists(journals / d) ? 1 : 0;
  EXPECT_EQ(left, 1);  // the refused one stays for the next start
  EXPECT_TRUE(std::filesystem::exists(journals / owned));
  EXPECT_TRUE(std::filesystem::exists(journals / std::string(64, 'A')));
  EXPECT_FALSE(std::filesystem::exists(journals / sha_hex("empty")));  // invalid: removed without a request
  auto retained = logs.matching("retained a multipart journal whose abort failed");
  ASSERT_EQ(retained.size(), 1u);
  EXPECT_NE(retained[0].find("error=s3 request failed: unhandled error (AccessDenied)"), std::string::npos);
  ASSERT_EQ(logs.matching("ignored a multipart journal not named for a digest").size(), 1u);
  auto info = logs.matching("aborted abandoned s3 multipart uploads");
  ASSERT_EQ(info.size(), 1u);
  EXPECT_NE(info[0].find("aborted=2"), std::string::npos);
}

TEST(S3Sweep, NoJournalDirectoryIsNothingToDo) {
  FakeS3 fake;
  TempDir dir;
  auto pool = new_pool();
  auto swept = run([&]() -> asio::awaitable<BlobResult<std::uint64_t>> {
    auto backend = S3Backend::create(fake.settings(), dir.path(), pool, test_support::fast_options());
    co_return co_await backend->sweep_abandoned_multipart_uploads();
  }());
  EXPECT_EQ(swept.value(), 0u);
  EXPECT_TRUE(fake.log().empty());
}

TEST(S3Sweep, AJournalLeftByAKilledCommitIsAbortedByTheNextSweep) {
  FakeS3 fake;
  TempDir dir;
  const std::string content = pattern_bytes((1 << 20) + 1, 9);
  const auto source = dir.path() / "source";
  blob::test_support::write_file(source, content);
  const auto journal = dir.path() / "blob-staging" / "s3-multipart" / sha_hex(content);
  // The part stalls, so the child is mid-upload when it is killed.
  fake.script(R"([{"op":"upload_part","stall_head":30}])");
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto pool = new_pool();
    (void)run([&]() -> asio::awaitable<int> {
      auto backend = S3Backend::create(fake.settings(), dir.path(), pool, test_support::fast_options());
      (void)co_await backend->upload_file(source, sha_hex(content), content.size());
      co_return 0;
    }());
    ::_exit(0);
  }
  for (int i = 0; i < 200 && fake.requests("upload_part").empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_FALSE(fake.requests("upload_part").empty());
  ASSERT_TRUE(std::filesystem::exists(journal));
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(fake.state().at("uploads").as_object().size(), 1u);
  fake.script("[]");
  auto pool = new_pool();
  auto swept = run([&]() -> asio::awaitable<BlobResult<std::uint64_t>> {
    auto backend = S3Backend::create(fake.settings(), dir.path(), pool, test_support::fast_options());
    co_return co_await backend->sweep_abandoned_multipart_uploads();
  }());
  EXPECT_EQ(swept.value_or(0), 1u);
  EXPECT_TRUE(fake.state().at("uploads").as_object().empty());
  EXPECT_FALSE(std::filesystem::exists(journal));
}

}  // namespace
}  // namespace didiz::storage::blob::s3
