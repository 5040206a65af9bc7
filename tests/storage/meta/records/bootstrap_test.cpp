#include "storage/meta/records/bootstrap.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "storage/meta/records/role_grant.hpp"
#include "storage/meta/store.hpp"
#include "storage/meta/tables.hpp"
#include "storage/meta/records/fixture.hpp"
#include "storage/meta/temp_dir.hpp"

namespace didiz::storage::meta {
namespace {

using test_support::open_store;
using test_support::TempDir;

std::size_t rows(const MetaStore& store, const TableDef& def) { return test_support::table_rows(store, def).size(); }

const TableDef* const kUserTables[] = {&tables::kServerUser,         &tables::kServerUserName,
                                       &tables::kServerUserEvent,    &tables::kServerUserVerifier,
                                       &tables::kRoleGrant,          &tables::kRoleGrantByScope};

TEST(Bootstrap, CreatesEveryRecordOnceAndOnlyOnce) {
  TempDir dir;
  auto store = open_store(dir);
  EXPECT_FALSE(*has_administrator(store));
  auto admin = bootstrap_administrator(store, "  Alice \t", "$argon2id$verifier");
  ASSERT_TRUE(admin.has_value()) << admin.error().text();
  EXPECT_EQ(admin->name.display, "Alice");
  EXPECT_EQ(admin->name.canonical, "alice");
  EXPECT_EQ(admin->revision, 1u);
  EXPECT_EQ(admin->session_epoch, 0u);
  for (const TableDef* def : kUserTables) EXPECT_EQ(rows(store, *def), 1u) << def->name;
  EXPECT_TRUE(*has_administrator(store));
  EXPECT_EQ((*read_user_verifier(store, admin->id))->stored, R"("$argon2id$verifier")");
  auto grants = list_role_grants(store, admin->id);
  ASSERT_TRUE(grants.has_value());
  EXPECT_EQ(*grants, (std::vector<RoleGrant>{{admin->id, GrantRole::kAdministrator, ServerScope{}}}));

  auto second = bootstrap_administrator(store, "Bob", "v");
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().text(), "an administrator grant already exists");
  for (const TableDef* def : kUserTables) EXPECT_EQ(rows(store, *def), 1u) << def->name;

  // With the grant gone, a new name succeeds and a taken one is refused.
  {
    auto txn = store.begin_write();
    ASSERT_TRUE(remove_role_grant(*txn, {admin->id, GrantRole::kAdministrator, ServerScope{}}).has_value());
    ASSERT_TRUE(txn->commit().has_value());
  }
  EXPECT_FALSE(*has_administrator(store));
  auto taken = bootstrap_administrator(store, "ALICE", "v");
  ASSERT_FALSE(taken.has_value());
  EXPECT_EQ(taken.error().text(), "user identity alice already exists");
  EXPECT_TRUE(bootstrap_administrator(store, "Bob", "v").has_value());
}

TEST(Bootstrap, RefusalsWriteNothing) {
  TempDir dir;
  {
    auto store = open_store(dir);
    auto blank = bootstrap_administrator(store, " \u00a0 ", "v");
    ASSERT_FALSE(blank.has_value());
    EXPECT_EQ(blank.error().kind(), BootstrapAdministratorError::Kind::Name);
    EXPECT_EQ(blank.error().text(), "user display name cannot be empty");

    // Any administrator grant, whatever its scope, blocks the bootstrap. (An
    // undecodable row sorting before it fails the walk instead, below.)
    auto txn = store.begin_write();
    ASSERT_TRUE(write_role_grant(*txn, {{"usr_x", GrantRole::kAdministrator, RepositoryScope{"py"}}, 1, {}, {},
                                        ManualOrigin{}})
                    .has_value());
    ASSERT_TRUE(txn->commit().has_value());
    EXPECT_TRUE(*has_administrator(store));
    EXPECT_EQ(bootstrap_administrator(store, "Alice", "v").error().kind(),
              BootstrapAdministratorError::Kind::AdministratorExists);
    EXPECT_EQ(rows(store, tables::kServerUser), 0u);
  }
  {
    auto ro = MetaStore::open_read_only(dir.db());
    ASSERT_TRUE(ro.has_value());
    auto refused = bootstrap_administrator(*ro, "Alice", "v");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().text(), "I/O error: metadata store is read-only");
  }
  {
    auto store = open_store(dir);
    auto txn = store.begin_write();
    ASSERT_TRUE(txn->open_write_table(tables::kRoleGrant)->insert("usr_a/operator/server", "not json").has_value());
    ASSERT_TRUE(txn->commit().has_value());
    auto check = has_administrator(store);
    ASSERT_FALSE(check.has_value());
    EXPECT_EQ(check.error().kind(), MetaErrorKind::Decode) << check.error().text();
    auto failed = bootstrap_administrator(store, "Alice", "v");
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().kind(), BootstrapAdministratorError::Kind::Store);
  }
}

TEST(Bootstrap, ConcurrentBootstrapsCreateOneAdministrator) {
  TempDir dir;
  auto store = open_store(dir);
  std::atomic<int> succeeded{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      if (bootstrap_administrator(store, "admin" + std::to_string(i), "v")) ++succeeded;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(succeeded.load(), 1);
  EXPECT_EQ(rows(store, tables::kServerUser), 1u);
}

}  // namespace
}  // namespace didiz::storage::meta
