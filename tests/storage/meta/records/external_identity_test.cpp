#include "storage/meta/records/external_identity.hpp"

#include <gtest/gtest.h>

#include "storage/meta/store.hpp"
#include "storage/meta/tables.hpp"
#include "storage/meta/records/fixture.hpp"
#include "storage/meta/temp_dir.hpp"

namespace didiz::storage::meta {
namespace {

using test_support::open_store;
using test_support::TempDir;
using Grants = std::vector<std::pair<GrantScope, GrantRole>>;

std::size_t rows(const MetaStore& store, const TableDef& def) { return test_support::table_rows(store, def).size(); }

// Another account named "alice", so that a new external user must take another name.
ServerUser bootstrap_name_owner(const MetaStore& store) {
  auto txn = store.begin_write();
  auto user = create_server_user_in_txn(*txn, *identity::canonical_user_name("alice"), std::nullopt,
                                        user_change::Created{"alice"});
  EXPECT_TRUE(user.has_value());
  EXPECT_TRUE(write_role_grant(*txn, {{user->id, GrantRole::kOperator, ServerScope{}}, 1, {}, {}, ManualOrigin{}}));
  EXPECT_TRUE(txn->commit());
  return *user;
}

ExternalIdentityRequest request(std::string provider, std::string subject, std::string_view name, Grants grants) {
  return {{std::move(provider), std::move(subject)}, *identity::canonical_user_name(name), std::move(grants)};
}

TEST(ExternalIdentityRecords, KeysAndLinks) {
  // Length prefixes keep texts that run together apart.
  EXPECT_NE(external_identity_key({"ab", "c"}), external_identity_key({"a", "bc"}));
  const std::string link =
      R"({"id":"ext_1","identity":{"provider":"corp","subject":"s-1"},"user_id":"usr_1"})";
  auto decoded = StoredExternalIdentityLink::from_json(link);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->to_json(), link);
  auto bad = StoredExternalIdentityLink::from_json(
      R"({"id":"ext_1","identity":{"provider":"co rp","subject":"s"},"user_id":"usr_1"})");
  ASSERT_FALSE(bad.has_value());
  EXPECT_NE(bad.error().text().find("external provider ID contains an unsupported character"), std::string::npos);

  struct Case {
    std::string key;
    std::optional<std::string> link;
  };
  for (const auto& c : std::vector<Case>{{"u/l/role/server", "l"},
                                         {"u/l", "l"},
                                         {"u", std::nullopt},
                                         {"u/", std::nullopt},
                                         {"u//x", std::nullopt}}) {
    auto link_id = external_grant_link_id(c.key);
    if (c.link) {
      EXPECT_EQ(link_id, *c.link) << c.key;
    } else {
      ASSERT_FALSE(link_id.has_value()) << c.key;
      EXPECT_EQ(link_id.error().text(), "external role grant key \"" + c.key + "\" is malformed");
    }
  }
}

TEST(ExternalIdentityStore, FirstSignInCreatesUserLinkAndGrants) {
  TempDir dir;
  auto store = open_store(dir);
  (void)bootstrap_name_owner(store);
  auto first = resolve_external_identity(
      store, request("corp", "alice", "Alice",
                     {{ServerScope{}, GrantRole::kOperator}, {RepositoryScope{"py"}, GrantRole::kRepositoryReader},
                      {ServerScope{}, GrantRole::kOperator}}));
  ASSERT_TRUE(first.has_value());
  EXPECT_TRUE(first->created);
  EXPECT_TRUE(first->grants_changed);
  EXPECT_EQ(first->user.revision, 1u);
  const std::string& id = first->user.id;
  EXPECT_EQ(first->user.name.display, "Alice (" + id + ")");  // "alice" was taken
  EXPECT_EQ(rows(store, tables::kExternalRoleGrant), 2u);
  EXPECT_EQ(list_role_grants(store, id)->size(), 2u);

  // Same grants in another order: nothing written; the stored name stays.
  auto again = resolve_external_identity(
      store, request("corp", "alice", "Someone Else",
                     {{RepositoryScope{"py"}, GrantRole::kRepositoryReader}, {ServerScope{}, GrantRole::kOperator}}));
  ASSERT_TRUE(again.has_value());
  EXPECT_FALSE(again->created);
  EXPECT_FALSE(again->grants_changed);
  EXPECT_EQ(again->user.id, id);

  // A manual grant of the same triple survives the provider dropping it.
  ASSERT_TRUE(grant_role(store, {id, GrantRole::kOperator, ServerScope{}}, "usr_admin", 1)->grant);
  auto dropped = resolve_external_identity(store, request("corp", "alice", "Alice", {}));
  ASSERT_TRUE(dropped.has_value());
  EXPECT_TRUE(dropped->grants_changed);
  EXPECT_EQ(rows(store, tables::kExternalRoleGrant), 0u);
  EXPECT_EQ(*list_role_grants(store, id), (std::vector<RoleGrant>{{id, GrantRole::kOperator, ServerScope{}}}));
  EXPECT_EQ(rows(store, tables::kRoleGrantByScope), 2u);  // the manual grant and the name owner's
}

TEST(ExternalIdentityStore, RefusalsWriteNothing) {
  TempDir dir;
  auto store = open_store(dir);
  auto linked = resolve_external_identity(store, request("corp", "bob", "Bob", {{ServerScope{}, GrantRole::kOperator}}));
  ASSERT_TRUE(linked.has_value());
  {
    auto txn = store.begin_write();
    auto user = *read_server_user_in_txn(*txn, linked->user.id);
    user->state = ServerUserState::kDisabled;
    ASSERT_TRUE(put_server_user_in_txn(*txn, *user));
    ASSERT_TRUE(txn->commit());
  }
  auto disabled = resolve_external_identity(store, request("corp", "bob", "Bob", {}));
  ASSERT_FALSE(disabled.has_value());
  EXPECT_EQ(disabled.error().kind, ExternalIdentityError::Kind::UserDisabled);
  EXPECT_EQ(disabled.error().user_id, linked->user.id);
  EXPECT_EQ(rows(store, tables::kExternalRoleGrant), 1u);

  auto invalid = resolve_external_identity(store, request("corp", std::string(1, '\x01'), "Eve", {}));
  ASSERT_FALSE(invalid.has_value());
  EXPECT_EQ(invalid.error().meta->text(), "external subject contains a control character");
  EXPECT_EQ(rows(store, tables::kServerUser), 1u);
}

TEST(ExternalIdentityStore, OpenRestoresMissingGrantRowsFromTheirSentinel) {
  TempDir dir;
  std::string id;
  {
    auto store = open_store(dir);
    auto linked =
        resolve_external_identity(store, request("corp", "c", "Carol", {{ServerScope{}, GrantRole::kOperator}}));
    ASSERT_TRUE(linked.has_value());
    id = linked->user.id;
    auto txn = store.begin_write();
    ASSERT_TRUE(txn->delete_table(tables::kRoleGrant.name));
    ASSERT_TRUE(txn->delete_table(tables::kRoleGrantByScope.name));
    ASSERT_TRUE(txn->commit());
  }
  auto store = open_store(dir);
  EXPECT_EQ(rows(store, tables::kRoleGrant), 1u);
  EXPECT_EQ(rows(store, tables::kRoleGrantByScope), 1u);
  EXPECT_EQ(*list_role_grants(store, id), (std::vector<RoleGrant>{{id, GrantRole::kOperator, ServerScope{}}}));
}

}  // namespace
}  // namespace didiz::storage::meta
