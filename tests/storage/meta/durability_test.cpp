// A durable commit is on stable storage before anyone can see it, and a commit
// whose sync fails leaves nothing visible and says so; a relaxed commit does not
// wait for the disk.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <optional>
#include <string>

#include "storage/meta/failing_sync_vfs.hpp"
#include "storage/meta/store.hpp"
#include "storage/meta/temp_dir.hpp"

namespace didiz::storage::meta {
namespace {

using test_support::FailingSyncVfs;
using test_support::TempDir;

// Whether a connection of its own, opened now, sees the ecosystem row `key`.
bool fresh_connection_sees(const std::filesystem::path& db, const std::string& key) {
  sqlite3* raw = nullptr;
  EXPECT_EQ(sqlite3_open_v2(db.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* stmt = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(raw, "SELECT count(*) FROM \"kv_driver_kv\" WHERE k=?1", -1, &stmt, nullptr),
            SQLITE_OK)
      << sqlite3_errmsg(raw);
  sqlite3_bind_blob(stmt, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
  EXPECT_EQ(sqlite3_step(stmt), SQLITE_ROW) << sqlite3_errmsg(raw);
  const bool seen = sqlite3_column_int(stmt, 0) == 1;
  sqlite3_finalize(stmt);
  sqlite3_close(raw);
  return seen;
}

TEST(DurableCommit, IsInvisibleUntilItsLogIsSynced) {
  TempDir dir;
  FailingSyncVfs vfs;
  {
    auto store = MetaStore::open(dir.db()).value();
    std::optional<bool> seen_during_sync;
    vfs.on_wal_sync([&] {
      if (!seen_during_sync) seen_during_sync = fresh_connection_sees(dir.db(), "pypi-a");
    });
    const int before = vfs.wal_syncs();
    ASSERT_TRUE(store.put_driver_record("pypi-a", "1").has_value());
    EXPECT_GT(vfs.wal_syncs(), before) << "a durable commit syncs the log before it returns";
    ASSERT_TRUE(seen_during_sync.has_value());
    EXPECT_FALSE(*seen_during_sync) << "nobody sees the commit before its log is on disk";
    EXPECT_TRUE(fresh_connection_sees(dir.db(), "pypi-a"));
    vfs.on_wal_sync(nullptr);
  }
}

TEST(DurableCommit, AFailedSyncFailsTheCommitAndLeavesNothingVisible) {
  TempDir dir;
  FailingSyncVfs vfs;
  {
    auto store = MetaStore::open(dir.db()).value();
    ASSERT_TRUE(store.put_driver_record("pypi-a", "1").has_value());
    const auto revision = store.read_reference_revision().value();

    vfs.fail_wal_syncs(true);
    auto failed = store.put_driver_record("pypi-b", "2");
    ASSERT_FALSE(failed.has_value()) << "a commit whose sync failed is reported as failed";
    EXPECT_EQ(failed.error().kind(), MetaErrorKind::Commit);
    EXPECT_EQ(store.read_driver_record("pypi-b").value(), std::nullopt);
    EXPECT_EQ(store.read_reference_revision().value(), revision) << "nothing of the transaction is visible";
    EXPECT_FALSE(fresh_connection_sees(dir.db(), "pypi-b"));

    // A relaxed commit does not wait for the disk, so a failing sync does not touch it.
    const int syncs = vfs.wal_syncs();
    ASSERT_TRUE(store.apply_driver_batch({{{"pypi-c", "3"}}, {}}).has_value());
    EXPECT_EQ(vfs.wal_syncs(), syncs);
    EXPECT_EQ(store.read_driver_record("pypi-c").value(), "3");

    // Once the disk recovers the store writes durably again; the failed
    // transaction's revision was never taken.
    vfs.fail_wal_syncs(false);
    ASSERT_TRUE(store.put_driver_record("pypi-b", "4").has_value());
    EXPECT_EQ(store.read_driver_record("pypi-b").value(), "4");
    EXPECT_EQ(store.read_reference_revision().value(), revision + 2) << "one for the batch, one for this put";
    EXPECT_TRUE(fresh_connection_sees(dir.db(), "pypi-b"));
  }
  auto reopened = MetaStore::open(dir.db()).value();
  EXPECT_EQ(reopened.read_driver_record("pypi-a").value(), "1");
  EXPECT_EQ(reopened.read_driver_record("pypi-b").value(), "4");
  EXPECT_EQ(reopened.read_driver_record("pypi-c").value(), "3");
}

TEST(DurableCommit, DurabilityIsChosenPerTransaction) {
  TempDir dir;
  FailingSyncVfs vfs;
  auto store = MetaStore::open(dir.db()).value();
  for (int round = 0; round < 2; ++round) {
    int syncs = vfs.wal_syncs();
    auto relaxed = store.begin_write(Durability::None).value();
    EXPECT_EQ(relaxed.durability(), Durability::None);
    ASSERT_TRUE(relaxed.open_write_table({"t", Kind::Text, Kind::Text})->insert("k", "v").has_value());
    ASSERT_TRUE(relaxed.commit().has_value());
    EXPECT_EQ(vfs.wal_syncs(), syncs) << round;

    auto durable = store.begin_write().value();
    EXPECT_EQ(durable.durability(), Durability::Immediate);
    ASSERT_TRUE(durable.open_write_table({"t", Kind::Text, Kind::Text})->insert("k", "w").has_value());
    ASSERT_TRUE(durable.commit().has_value());
    EXPECT_GT(vfs.wal_syncs(), syncs) << round;
  }
}

}  // namespace
}  // namespace didiz::storage::meta
