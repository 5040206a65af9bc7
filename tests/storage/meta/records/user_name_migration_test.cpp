#include <fmt/format.h>
#include <gtest/gtest.h>

#include <map>

#include "storage/meta/records/users.hpp"
#include "storage/meta/store.hpp"
#include "storage/meta/tables.hpp"
#include "storage/meta/temp_dir.hpp"
#include "storage/meta/user_name_schema.hpp"

namespace didiz::storage::meta {
namespace {

using test_support::TempDir;

std::string user_json(std::string_view id, std::string_view display, std::string_view canonical) {
  return fmt::format(R"({{"id":"{}","name":{{"display":"{}","canonical":"{}"}},"state":"active","revision":4}})",
                     id, display, canonical);
}

// A store whose name index was built under older rules: users written raw, the
// label replaced by an older one.
MetaStore stale_store(const TempDir& dir, const std::vector<std::pair<std::string, std::string>>& users,
                      const std::vector<std::pair<std::string, std::string>>& names) {
  auto store = MetaStore::open(dir.db());
  EXPECT_TRUE(store.has_value());
  auto txn = store->begin_write();
  for (const auto& [id, json] : users) EXPECT_TRUE(txn->open_write_table(tables::kServerUser)->insert(id, json));
  for (const auto& [name, id] : names) EXPECT_TRUE(txn->open_write_table(tables::kServerUserName)->insert(name, id));
  EXPECT_TRUE(txn->open_write_table(tables::kServerUserNameSchema)->insert("canonical", "older-rules"));
  EXPECT_TRUE(txn->commit());
  return std::move(*store);
}

std::map<std::string, std::string> table(const MetaStore& store, const TableDef& def) {
  std::map<std::string, std::string> out;
  auto txn = store.begin_read();
  (void)(*txn->open_table(def))->range(std::nullopt, std::nullopt, false, [&](std::string_view k, std::string_view v) {
    out.emplace(k, v);
    return true;
  });
  return out;
}

constexpr const char* kA = "usr_aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
constexpr const char* kB = "usr_bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb";
constexpr const char* kC = "usr_cccccccccccccccccccccccccccccccc";

TEST(UserNameMigration, RebuildsNamesAndIndexFromTheUserRecords) {
  TempDir dir;
  auto store = stale_store(dir, {{kA, user_json(kA, "  Straße ", "old")}, {kB, user_json(kB, "Bob", "bob")}},
                           {{"old", kA}, {"bob", kB}, {"ghost", kC}});
  {
    auto txn = store.begin_read();
    EXPECT_TRUE(*user_name_schema_needs_upgrade(*txn));
  }
  auto txn = store.begin_write();
  ASSERT_TRUE(migrate_user_name_schema(*txn).has_value());
  ASSERT_TRUE(txn->commit().has_value());

  EXPECT_EQ(table(store, tables::kServerUserName),
            (std::map<std::string, std::string>{{"bob", kB}, {"strasse", kA}}));
  auto alice = read_user(store, kA);
  ASSERT_TRUE(alice.has_value() && alice->has_value());
  EXPECT_EQ((*alice)->name, (UserName{"Straße", "strasse"}));
  EXPECT_EQ((*alice)->revision, 4u);
  EXPECT_EQ((*alice)->session_epoch, 0u);
  auto check = store.begin_read();
  EXPECT_FALSE(*user_name_schema_needs_upgrade(*check));
}

TEST(UserNameMigration, RefusesBeforeWritingAnything) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> users;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{{kA, user_json(kA, "ALICE", "x")}, {kB, user_json(kB, "alice", "y")}},
       R"(user name "alice" identifies multiple accounts ["usr_aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", )"
       R"("usr_bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb"])"},
      // Two colliding names: the one that sorts first by bytes is named.
      {{{kA, user_json(kA, "Zed", "1")}, {kB, user_json(kB, "ANN", "2")}, {kC, user_json(kC, "zed", "3")},
        {"usr_dddddddddddddddddddddddddddddddd", user_json("usr_dddddddddddddddddddddddddddddddd", "ann", "4")}},
       R"(user name "ann" identifies multiple accounts)"},
      {{{kA, user_json(kA, "   ", "x")}},
       "server user usr_aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa has an invalid display name"},
      {{{kA, R"({"id":"usr_a"})"}}, "missing field `name`"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    auto store = stale_store(dir, c.users, {{"keep", kA}});
    auto before = table(store, tables::kServerUser);
    auto txn = store.begin_write();
    auto migrated = migrate_user_name_schema(*txn);
    ASSERT_FALSE(migrated.has_value()) << c.error;
    EXPECT_NE(migrated.error().text().find(c.error), std::string::npos) << migrated.error().text();
    ASSERT_TRUE(txn->commit().has_value());  // even a commit keeps the store as it was
    EXPECT_EQ(table(store, tables::kServerUser), before);
    EXPECT_EQ(table(store, tables::kServerUserName), (std::map<std::string, std::string>{{"keep", kA}}));
  }
  auto blank = MetaError::user_name_migration(kA, "user display name cannot be empty").to_error();
  ASSERT_NE(blank.cause(), nullptr);
  EXPECT_EQ(blank.cause()->message(), "user display name cannot be empty");
}

}  // namespace
}  // namespace didiz::storage::meta
