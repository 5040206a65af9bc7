// A writer process killed between staging and commit: nothing becomes visible,
// and the start-up sweep removes its stage once it is old enough.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "blob_support.hpp"
#include "storage/blob/storage.hpp"

namespace didiz::storage::blob {
namespace {

using test_support::TempDir;

// Forks a child that stages `content` through the blocking API, reports, and
// waits to be killed; answers its pid once the stage is finished.
pid_t stage_in_child(const BlobStorage& storage, const std::string& content) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    std::size_t at = 0;
    auto staged = storage.stage_reader_blocking([&](std::span<char> buf) -> BlobResult<std::size_t> {
      std::size_t n = std::min(buf.size(), content.size() - at);
      std::copy_n(content.data() + at, n, buf.data());
      at += n;
      return n;
    });
    char ok = staged ? 'y' : 'n';
    (void)!::write(fds[1], &ok, 1);
    for (;;) ::pause();  // the staged blob is never committed
  }
  ::close(fds[1]);
  char ok = 0;
  EXPECT_EQ(::read(fds[0], &ok, 1), 1);
  ::close(fds[0]);
  EXPECT_EQ(ok, 'y');
  return pid;
}

TEST(BlobCrash, AKilledWriterLeavesNoBlobAndTheSweepRemovesItsOldStage) {
  TempDir dir;
  const std::string content = test_support::pattern_bytes(3 * 1024 * 1024, 21);
  auto digest = test_support::sha_hex(content);
  // The children stage through the blocking API, which needs no pool: fork
  // before any pool thread exists.
  auto blocking = BlobStorage::filesystem(dir.path(), nullptr);

  std::vector<std::filesystem::path> stages;
  for (int child = 0; child < 2; ++child) {
    pid_t pid = stage_in_child(blocking, content);
    ASSERT_GT(pid, 0);
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
  }
  auto pool = std::make_shared<core::async::BlockingPool>(core::async::BlockingPool::Options{.threads = 2});
  auto storage = BlobStorage::filesystem(dir.path(), pool);
  stages = test_support::files_with_prefix(dir.path() / "blobs", kStagePrefix);
  ASSERT_EQ(stages.size(), 2u);
  for (const auto& s : stages) EXPECT_EQ(std::filesystem::file_size(s), content.size());

  // Nothing is visible under the digest.
  EXPECT_EQ(storage.head_blocking(digest).value(), std::nullopt);
  EXPECT_TRUE(storage.list_page_blocking(std::nullopt, 10).value().digests.empty());
  auto read = test_support::run(storage.read_range(digest, ByteRangeRequest::not_understood()));
  ASSERT_FALSE(read.has_value());
  EXPECT_TRUE(read.error().is<detail::NotFound>());

  // Young stages may still belong to a live writer of another process.
  EXPECT_EQ(test_support::run(storage.sweep_abandoned_stages()).value(), 0u);
  test_support::set_mtime(stages[0], std::chrono::system_clock::now() - std::chrono::hours(25));
  test_support::set_mtime(stages[1], std::chrono::system_clock::now() - std::chrono::hours(23));
  EXPECT_EQ(test_support::run(storage.sweep_abandoned_stages()).value(), 1u);
  EXPECT_FALSE(std::filesystem::exists(stages[0]));
  EXPECT_TRUE(std::filesystem::exists(stages[1]));
}

}  // namespace
}  // namespace didiz::storage::blob
