// Behaviour across processes: the file lock between handles of different
// processes, and a store that survives a process killed in the middle of commits.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "storage/meta/store.hpp"
#include "storage/meta/tables.hpp"
#include "storage/meta/temp_dir.hpp"

namespace didiz::storage::meta {
namespace {

using test_support::TempDir;

// Runs `body` in a child process and returns its exit status.
template <class F>
int in_child(F body) {
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(body());
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

// Text keys that sort in commit order.
std::string row_key(std::uint64_t n) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "pypi-row-%012llu", static_cast<unsigned long long>(n));
  return buf;
}

enum Outcome { kOpened = 0, kLocked = 1, kOtherError = 2 };

int try_open(const std::filesystem::path& db, bool read_only) {
  auto s = read_only ? MetaStore::open_read_only(db) : MetaStore::open(db);
  if (s) return kOpened;
  return s.error().is_locked() ? kLocked : kOtherError;
}

TEST(CrossProcess, TheWriterExcludesEveryOtherProcessAndReadersExcludeWriters) {
  TempDir dir;
  { MetaStore::open(dir.db()).value(); }
  struct Case {
    bool parent_read_only;
    bool child_read_only;
    int expected;
  } cases[] = {
      {false, false, kLocked},  // a second writer, e.g. an operator command while the server runs
      {false, true, kLocked},   // an offline read while a writer runs
      {true, false, kLocked},   // a writer while an offline read runs
      {true, true, kOpened},    // two readers
  };
  for (const auto& c : cases) {
    auto parent = c.parent_read_only ? MetaStore::open_read_only(dir.db()) : MetaStore::open(dir.db());
    ASSERT_TRUE(parent.has_value());
    EXPECT_EQ(in_child([&] { return try_open(dir.db(), c.child_read_only); }), c.expected)
        << c.parent_read_only << c.child_read_only;
  }
  EXPECT_EQ(in_child([&] { return try_open(dir.db(), false); }), kOpened) << "free once the parent let go";
}

// The child commits transactions 1, 2, 3... each putting row n, appending journal
// entry n and raising the reference revision, alternating durable and relaxed
// commits, and reports n on the pipe once commit n has returned.
[[noreturn]] void commit_forever(const std::filesystem::path& db, int report_fd) {
  auto store = MetaStore::open(db);
  if (!store) ::_exit(3);
  for (std::uint64_t n = 1;; ++n) {
    auto txn = store->begin_write(n % 2 == 0 ? Durability::None : Durability::Immediate);
    if (!txn) ::_exit(4);
    std::string value(512, static_cast<char>('a' + n % 26));
    if (!txn->open_write_table(tables::kDriverKv)->insert(row_key(n), value)) ::_exit(5);
    if (!append_journal_entry(*txn, {JournalAppend{"{\"pypi-op\":\"journal-entry\"}",
                                                   {DriverMutation::put(row_key(n), value)}, {}}})) {
      ::_exit(6);
    }
    if (!bump_reference_revision(*txn)) ::_exit(7);
    if (!txn->commit()) ::_exit(8);
    if (::write(report_fd, &n, sizeof n) != sizeof n) ::_exit(9);
  }
}

TEST(CrashSafety, KilledWriterLeavesEveryCommittedTransactionAndNoTornOne) {
  TempDir dir;
  { MetaStore::open(dir.db()).value(); }
  for (int round = 0; round < 3; ++round) {
    std::filesystem::remove(dir.db());
    for (const char* side : {"-wal", "-shm"}) std::filesystem::remove(dir.db().string() + side);
    { MetaStore::open(dir.db()).value(); }
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    pid_t pid = ::fork();
    if (pid == 0) {
      ::close(fds[0]);
      commit_forever(dir.db(), fds[1]);
    }
    ::close(fds[1]);
    std::uint64_t last = 0, n = 0;
    // Let a few hundred commits through, then kill the child wherever it is.
    while (last < 300u + 50u * static_cast<unsigned>(round) && ::read(fds[0], &n, sizeof n) == sizeof n) last = n;
    ::kill(pid, SIGKILL);
    while (::read(fds[0], &n, sizeof n) == sizeof n) last = n;  // acknowledgements already sent
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child failed on its own with " << WEXITSTATUS(status);

    auto store = MetaStore::open(dir.db());
    ASSERT_TRUE(store.has_value()) << store.error().text();
    std::uint64_t serial = store->current_serial().value();
    EXPECT_GE(serial, last) << "a committed transaction was lost";
    EXPECT_LE(serial, last + 1) << "only the transaction being committed when killed may be extra";
    EXPECT_EQ(store->read_reference_revision().value(), serial);
    auto page = store->read_change_page(0, SIZE_MAX).value();
    ASSERT_EQ(page.entries.size(), serial);
    auto rows = store->scan_driver_records("", SIZE_MAX).value();
    ASSERT_EQ(rows.size(), serial) << "rows and journal disagree: a torn transaction";
    for (std::uint64_t i = 1; i <= serial; ++i) {
      ASSERT_EQ(page.entries[i - 1].serial, i);
      EXPECT_EQ(rows[i - 1], row_key(i));
      EXPECT_EQ(store->read_driver_record(row_key(i)).value(), page.entries[i - 1].mutations.at(0).value);
    }
  }
}

}  // namespace
}  // namespace didiz::storage::meta
