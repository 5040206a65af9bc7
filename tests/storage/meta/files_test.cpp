// The store's files on disk: where they lie when the database path is a link,
// who may read them, and what an open says when another command holds them.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "storage/meta/store.hpp"
#include "storage/meta/temp_dir.hpp"

namespace didiz::storage::meta {
namespace {

using test_support::TempDir;
namespace fs = std::filesystem;

fs::path side(const fs::path& db, std::string_view suffix) { return fs::path(db.string() + std::string(suffix)); }

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(MetaStoreFiles, ASymlinkedDatabaseKeepsItsSideFilesBesideTheRealFile) {
  TempDir tmp;
  fs::create_directories(tmp.path() / "real");
  fs::create_directories(tmp.path() / "data");
  const fs::path real = tmp.path() / "real" / "didiz.db";
  const fs::path link = tmp.path() / "data" / "didiz.db";
  { MetaStore::open(real).value(); }
  fs::create_symlink(real, link);
  // A decoy log beside the link must neither be read nor synced nor replaced.
  std::ofstream(side(link, "-wal")) << "decoy";

  for (int round = 0; round < 2; ++round) {
    auto store = MetaStore::open(link);
    ASSERT_TRUE(store.has_value()) << round << ": " << store.error().text();
    EXPECT_EQ(store->path(), fs::canonical(real));
    ASSERT_TRUE(store->put_driver_record("pypi-k" + std::to_string(round), "v").has_value());
    EXPECT_TRUE(fs::exists(side(real, ".lock")));
    EXPECT_TRUE(fs::exists(side(real, "-wal")));
  }
  EXPECT_FALSE(fs::exists(side(link, ".lock"))) << "the lock lies beside the real file";
  EXPECT_EQ(read_file(side(link, "-wal")), "decoy");

  // The lock is the real file's, whichever path a second command comes through.
  auto held = MetaStore::open(link).value();
  auto second = MetaStore::open(real);
  ASSERT_FALSE(second.has_value());
  EXPECT_TRUE(second.error().is_locked());

  auto ro = MetaStore::open_read_only(link);
  ASSERT_FALSE(ro.has_value());
  EXPECT_TRUE(ro.error().is_locked());
  EXPECT_EQ(ro.error().text(), "metadata store is in use by another command");
}

TEST(MetaStoreFiles, LinksThatWouldCreateFilesElsewhereAreRefused) {
  TempDir tmp;
  // A dangling database link: following it would create a store wherever it points.
  const fs::path target = tmp.path() / "elsewhere.db";
  fs::create_symlink(target, tmp.path() / "didiz.db");
  auto dangling = MetaStore::open(tmp.path() / "didiz.db");
  ASSERT_FALSE(dangling.has_value());
  EXPECT_EQ(dangling.error().kind(), MetaErrorKind::Database);
  EXPECT_FALSE(fs::exists(target));

  // A planted lock-file link is never followed.
  TempDir other;
  const fs::path victim = other.path() / "victim";
  std::ofstream(victim) << "keep";
  fs::create_symlink(victim, side(other.db(), ".lock"));
  auto planted = MetaStore::open(other.db());
  ASSERT_FALSE(planted.has_value());
  EXPECT_EQ(planted.error().kind(), MetaErrorKind::Database);
  EXPECT_EQ(read_file(victim), "keep");
}

TEST(MetaStoreFiles, FilesAreOwnerOnlyWhateverTheUmask) {
  TempDir tmp;
  const mode_t saved = ::umask(0);
  {
    auto store = MetaStore::open(tmp.db()).value();
    ASSERT_TRUE(store.put_driver_record("pypi-k", "v").has_value());
    EXPECT_EQ(mode_of(tmp.db()), 0600u);
    EXPECT_EQ(mode_of(side(tmp.db(), "-wal")), 0600u);
    EXPECT_EQ(mode_of(side(tmp.db(), "-shm")), 0600u);
    EXPECT_EQ(mode_of(side(tmp.db(), ".lock")), 0600u);
  }
  ::umask(saved);
}

TEST(MetaStoreFiles, AReadOnlyOpenRefusedByAWriterSaysTheStoreIsInUse) {
  TempDir tmp;
  auto writer = MetaStore::open(tmp.db()).value();
  auto ro = MetaStore::open_read_only(tmp.db());
  ASSERT_FALSE(ro.has_value());
  EXPECT_TRUE(ro.error().is_locked());
  EXPECT_EQ(ro.error().text(), "metadata store is in use by another command");
}

}  // namespace
}  // namespace didiz::storage::meta
