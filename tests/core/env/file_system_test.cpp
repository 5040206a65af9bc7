// The core environment's file calls: bounded whole-file reads, opens that
// never leak into children or follow a final link, syncs, and the faulting
// file system the durability tests rely on.
#include "core/env/file_system.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/env/faulty_file_system.hpp"
#include "support/temp_dir.hpp"

namespace didiz::core::env {
namespace {

using ::didiz::test_support::TempDir;

TEST(ReadFile, BoundedAndNamingThePath) {
  TempDir dir;
  const auto file = dir.write("a.toml", std::string(100, 'x'));
  struct Case {
    std::size_t bound;
    bool fits;
  } cases[] = {{100, true}, {1000, true}, {99, false}, {0, false}};
  for (const auto& c : cases) {
    auto r = read_file(file, c.bound);
    ASSERT_EQ(r.has_value(), c.fits) << c.bound;
    if (r) {
      EXPECT_EQ(*r, std::string(100, 'x'));
    } else {
      EXPECT_EQ(r.error().code(), EFBIG);
      EXPECT_EQ(r.error().message(), "file is larger than the limit of " + std::to_string(c.bound) +
                                         " bytes at path \"" + file.string() + "\"");
    }
  }
  EXPECT_EQ(*read_file(dir.write("empty", ""), 0), "");

  auto missing = read_file(dir.path() / "nope", 10);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code(), ENOENT);
  EXPECT_EQ(missing.error().message(),
            "No such file or directory (os error 2) at path \"" + (dir.path() / "nope").string() + "\"");
}

TEST(OpenFile, CloseOnExecAndNoFollow) {
  TempDir dir;
  const auto target = dir.write("target", "t");
  std::filesystem::create_symlink(target, dir.path() / "link");

  auto plain = open_file(target, O_RDONLY);
  ASSERT_TRUE(plain);
  EXPECT_NE(::fcntl(plain->get(), F_GETFD) & FD_CLOEXEC, 0);

  EXPECT_TRUE(open_file(dir.path() / "link", O_RDONLY));  // a plain open follows the link
  auto refused = open_nofollow(dir.path() / "link", O_RDONLY);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code(), ELOOP);
  EXPECT_FALSE(read_file(dir.path() / "link", 10, O_NOFOLLOW));
  EXPECT_TRUE(open_nofollow(target, O_RDONLY));
}

TEST(Sync, FilesAndDirectories) {
  TempDir dir;
  const auto file = dir.write("f", "data");
  EXPECT_TRUE(sync_file_and_directory(file));
  EXPECT_TRUE(sync_directory(dir.path()));
  auto missing = sync_directory(dir.path() / "gone");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().path(), dir.path() / "gone");
}

TEST(FaultyFileSystem, FailsTheNthWriteAndSyncOnce) {
  TempDir dir;
  FaultyFileSystem faulty;
  auto fd = open_file(dir.path() / "f", O_WRONLY | O_CREAT, 0644, faulty);
  ASSERT_TRUE(fd);

  faulty.fail_write(2, ENOSPC);
  EXPECT_TRUE(write_all(fd->get(), std::string_view("one"), faulty));
  auto second = write_all(fd->get(), std::string_view("two"), faulty);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().code(), ENOSPC);
  EXPECT_TRUE(write_all(fd->get(), std::string_view("three"), faulty));  // once only
  EXPECT_EQ(faulty.writes(), 3u);

  faulty.fail_sync(1);
  auto synced = sync_file(fd->get(), faulty);
  ASSERT_FALSE(synced);
  EXPECT_EQ(synced.error().code(), EIO);
  EXPECT_TRUE(sync_file(fd->get(), faulty));
  EXPECT_EQ(*read_file(dir.path() / "f", 100), "onethree");

  // Installed for a scope, it is the process's file system; afterwards the
  // real one is back.
  {
    ScopedFileSystem installed(faulty);
    EXPECT_EQ(&default_file_system(), &faulty);
    faulty.fail_sync(1);
    EXPECT_FALSE(sync_directory(dir.path()));
  }
  EXPECT_NE(&default_file_system(), &faulty);
  faulty.fail_sync(1);
  EXPECT_TRUE(sync_directory(dir.path()));
}

}  // namespace
}  // namespace didiz::core::env
