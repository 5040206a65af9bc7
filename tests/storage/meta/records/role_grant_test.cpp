#include "storage/meta/records/role_grant.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <thread>

#include "storage/meta/records/users.hpp"
#include "storage/meta/store.hpp"
#include "storage/meta/tables.hpp"
#include "storage/meta/records/fixture.hpp"
#include "storage/meta/temp_dir.hpp"

namespace didiz::storage::meta {
namespace {

using test_support::open_store;
using test_support::table_keys;
using test_support::TempDir;

std::string create_user(const MetaStore& store, std::string_view display) {
  auto txn = store.begin_write();
  EXPECT_TRUE(txn.has_value());
  auto user = create_server_user_in_txn(*txn, *identity::canonical_user_name(display), std::nullopt,
                                        user_change::Created{std::string(display)});
  EXPECT_TRUE(user.has_value());
  EXPECT_TRUE(txn->commit().has_value());
  return user->id;
}

void write(const MetaStore& store, const StoredRoleGrant& grant) {
  auto txn = store.begin_write();
  ASSERT_TRUE(txn.has_value());
  ASSERT_TRUE(write_role_grant(*txn, grant).has_value());
  ASSERT_TRUE(txn->commit().has_value());
}

RoleGrant repo_grant(std::string user, GrantRole role, std::string repo) {
  return {std::move(user), role, RepositoryScope{std::move(repo)}};
}

TEST(RoleGrantRecords, StoredFormsRoundTripByteForByte) {
  const std::vector<std::string> fixtures = {
      R"({"user":"usr_a","role":"administrator","scope":{"kind":"server"},"version":1,"granted_by":null,)"
      R"("granted_at_unix":null,"origin":{"kind":"manual"}})",
      R"({"user":"usr_a","role":"repository_reader","scope":{"kind":"repository","name":"py\"x"},"version":7,)"
      R"("granted_by":"usr_b","granted_at_unix":-5,"origin":{"kind":"external_identity","link_id":"ext_1"}})",
  };
  for (const auto& text : fixtures) {
    auto grant = StoredRoleGrant::deserialize(text);
    ASSERT_TRUE(grant.has_value()) << grant.error().text();
    EXPECT_EQ(grant->serialize(), text);
  }
}

TEST(RoleGrantRecords, ReaderDefaultsAndRefusals) {
  auto bare = StoredRoleGrant::deserialize(R"({"scope":{"kind":"server"},"role":"operator","user":"u"})");
  ASSERT_TRUE(bare.has_value()) << bare.error().text();
  EXPECT_EQ(bare->version, 0u);
  EXPECT_FALSE(bare->granted_by);
  EXPECT_FALSE(bare->granted_at_unix);
  EXPECT_TRUE(std::holds_alternative<ManualOrigin>(bare->origin));

  const std::vector<std::pair<std::string, std::string>> refused = {
      {R"({"user":"u","role":"operator","scope":{"kind":"Server"}})", "unknown variant `Server`"},
      {R"({"user":"u","role":"Administrator","scope":{"kind":"server"}})", "unknown variant `Administrator`"},
      {R"({"user":"u","role":"operator","scope":{"kind":"repository"}})", "missing field `name`"},
      {R"({"user":"u","role":"operator","scope":{"name":"x"}})", "missing field `kind`"},
      {R"({"user":"u","user":"v","role":"operator","scope":{"kind":"server"}})", "duplicate field `user`"},
      {R"({"user":"u","role":"operator","scope":{"kind":"server"}} x)", "trailing characters"},
  };
  for (const auto& [json, fragment] : refused) {
    auto grant = StoredRoleGrant::deserialize(json);
    ASSERT_FALSE(grant.has_value()) << json;
    EXPECT_EQ(grant.error().kind(), MetaErrorKind::Decode);
    EXPECT_NE(grant.error().text().find(fragment), std::string::npos) << grant.error().text();
  }
}

TEST(RoleGrantRecords, KeysAndIds) {
  RoleGrant g = repo_grant("usr_a", GrantRole::kRepositoryPublisher, "py");
  EXPECT_EQ(role_grant_key(g), "usr_a/repository_publisher/repository/py");
  EXPECT_EQ(role_grant_scope_key(g), std::string("repository/py\0usr_a\0repository_publisher", 40));

  StoredRoleGrant manual{g, 1, {}, {}, ManualOrigin{}};
  StoredRoleGrant external{g, 1, {}, {}, ExternalIdentityOrigin{"ext_9"}};
  EXPECT_EQ(role_grant_identity_text(external), role_grant_key(g) + std::string("\0external_identity\0ext_9", 24));
  for (const auto& rec : {manual, external}) {
    auto id = role_grant_id(rec);
    EXPECT_EQ(id.size(), 3 + 2 * role_grant_identity_text(rec).size());
    EXPECT_EQ(decode_role_grant_id(id), role_grant_identity_text(rec));
  }

  const std::vector<std::pair<std::string, std::optional<std::string>>> decoded = {
      {"rg_", ""},
      {"rg_6162", "ab"},
      {"rg_6A6b", "jk"},
      {"rg_616", std::nullopt},
      {"rg_zz", std::nullopt},
      {"rg_ff", std::nullopt},  // not UTF-8
      {"6162", std::nullopt},
  };
  for (const auto& [id, text] : decoded) EXPECT_EQ(decode_role_grant_id(id), text) << id;

  auto id_of = [](std::string_view key) {
    std::string id = "rg_";
    for (unsigned char c : key) id += fmt::format("{:02x}", c);
    return id;
  };
  EXPECT_EQ(role_grant_id_scope(id_of("u/r/server")), GrantScope{ServerScope{}});
  EXPECT_EQ(role_grant_id_scope(id_of("u/r/repository/a/b")), GrantScope{RepositoryScope{"a/b"}});
  EXPECT_EQ(role_grant_id_scope(id_of("u/r/repository/")), std::nullopt);
  EXPECT_EQ(role_grant_id_scope(id_of("u/server")), std::nullopt);
  EXPECT_EQ(role_grant_id_scope(id_of("u/r/servers")), std::nullopt);
}

TEST(RoleGrantStore, ListingMergesBothTablesInKeyOrder) {
  TempDir dir;
  auto store = open_store(dir);
  const std::string u = "usr_u";
  write(store, {{u, GrantRole::kRepositoryReader, ServerScope{}}, 1, {}, {}, ManualOrigin{}});
  write(store, {repo_grant(u, GrantRole::kRepositoryReader, "py"), 1, {}, {}, ManualOrigin{}});
  write(store, {repo_grant(u, GrantRole::kRepositoryReader, "py"), 1, {}, {}, ExternalIdentityOrigin{"ext_1"}});
  write(store, {{u, GrantRole::kOperator, ServerScope{}}, 1, {}, {}, ManualOrigin{}});
  write(store, {{u, GrantRole::kAdministrator, ServerScope{}}, 1, {}, {}, ManualOrigin{}});
  write(store, {{"usr_u2", GrantRole::kAdministrator, ServerScope{}}, 1, {}, {}, ManualOrigin{}});
  {
    auto txn = store.begin_write();
    auto ext = txn->open_write_table(tables::kExternalRoleGrant);
    ASSERT_TRUE(ext->insert(u + "/ext_1/x", R"({"user":"usr_u","role":"repository_reader",)"
                                            R"("scope":{"kind":"repository","name":"py"},"link_id":"ext_1"})")
                    .has_value());
    ASSERT_TRUE(ext->insert(u + "/ext_1/y", R"({"user":"usr_u","role":"repository_publisher",)"
                                            R"("scope":{"kind":"repository","name":"pz"}})")
                    .has_value());
    ASSERT_TRUE(txn->commit().has_value());
  }
  auto listed = list_role_grants(store, u);
  ASSERT_TRUE(listed.has_value()) << listed.error().text();
  std::vector<std::string> got;
  for (const auto& g : *listed) got.push_back(role_grant_key(g));
  EXPECT_EQ(got, (std::vector<std::string>{
                     "usr_u/administrator/server",
                     "usr_u/operator/server",
                     "usr_u/repository_publisher/repository/pz",
                     "usr_u/repository_reader/repository/py",
                     "usr_u/repository_reader/server",
                 }));
  EXPECT_TRUE(list_role_grants(store, "usr_nobody")->empty());

  // One undecodable row fails the listing rather than hiding a grant.
  {
    auto txn = store.begin_write();
    ASSERT_TRUE(txn->open_write_table(tables::kRoleGrant)->insert(u + "/zzz", "{").has_value());
    ASSERT_TRUE(txn->commit().has_value());
  }
  auto broken = list_role_grants(store, u);
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error().kind(), MetaErrorKind::Decode);
}

TEST(RoleGrantStore, GrantAndRevokeFollowVersionsAndOrigins) {
  TempDir dir;
  auto store = open_store(dir);
  const std::string alice = create_user(store, "alice");
  RoleGrant g = repo_grant(alice, GrantRole::kRepositoryPublisher, "py");

  auto unknown = grant_role(store, repo_grant("usr_00000000000000000000000000000000", g.role, "py"), "usr_admin", 5);
  ASSERT_TRUE(unknown.has_value());
  EXPECT_EQ(unknown->kind, GrantRoleOutcome::Kind::UnknownUser);
  EXPECT_TRUE(table_keys(store, tables::kRoleGrant).empty());

  auto first = grant_role(store, g, "usr_admin", 10);
  ASSERT_TRUE(first.has_value());
  EXPECT_TRUE(first->created);
  EXPECT_EQ(first->grant->version, 1u);
  auto second = grant_role(store, g, "usr_admin2", 20);
  ASSERT_TRUE(second.has_value());
  EXPECT_FALSE(second->created);
  EXPECT_EQ(second->grant->version, 2u);
  EXPECT_EQ(second->grant->granted_by, "usr_admin2");
  EXPECT_EQ(second->grant->granted_at_unix, 20);

  // The same triple from an external link is a row of its own.
  StoredRoleGrant external{g, 1, {}, {}, ExternalIdentityOrigin{"ext_7"}};
  write(store, external);
  EXPECT_EQ(table_keys(store, tables::kRoleGrant).size(), 2u);
  EXPECT_EQ(table_keys(store, tables::kRoleGrantByScope).size(), 2u);

  auto ext_revoke = revoke_role_grant(store, role_grant_id(external), VersionPrecondition::any());
  ASSERT_TRUE(ext_revoke.has_value());
  EXPECT_EQ(ext_revoke->kind, RevokeRoleGrantOutcome::Kind::ExternallyManaged);
  EXPECT_EQ(ext_revoke->link_id, "ext_7");

  const std::string id = role_grant_id(*second->grant);
  auto stale = revoke_role_grant(store, id, VersionPrecondition::one_of({1}));
  ASSERT_TRUE(stale.has_value());
  EXPECT_EQ(stale->kind, RevokeRoleGrantOutcome::Kind::PreconditionFailed);
  EXPECT_EQ(stale->stored_version, 2u);

  EXPECT_EQ(revoke_role_grant(store, "rg_zz", VersionPrecondition::any())->kind,
            RevokeRoleGrantOutcome::Kind::NotFound);

  auto revoked = revoke_role_grant(store, id, VersionPrecondition::one_of({2, 3}));
  ASSERT_TRUE(revoked.has_value());
  EXPECT_EQ(revoked->kind, RevokeRoleGrantOutcome::Kind::Revoked);
  EXPECT_EQ(revoked->removed, second->grant);
  EXPECT_EQ(table_keys(store, tables::kRoleGrant), std::vector<std::string>{role_grant_identity_text(external)});
  EXPECT_EQ(table_keys(store, tables::kRoleGrantByScope).size(), 1u);
  EXPECT_EQ(revoke_role_grant(store, id, VersionPrecondition::any())->kind, RevokeRoleGrantOutcome::Kind::NotFound);
}

TEST(RoleGrantStore, RemovalClearsAStrayScopeRow) {
  TempDir dir;
  auto store = open_store(dir);
  RoleGrant g{"usr_a", GrantRole::kOperator, ServerScope{}};
  {
    auto txn = store.begin_write();
    ASSERT_TRUE(txn->open_write_table(tables::kRoleGrantByScope)->insert(role_grant_scope_key(g), "{}").has_value());
    auto removed = remove_role_grant(*txn, g);
    ASSERT_TRUE(removed.has_value());
    EXPECT_FALSE(removed->has_value());
    ASSERT_TRUE(txn->commit().has_value());
  }
  EXPECT_TRUE(table_keys(store, tables::kRoleGrantByScope).empty());
}

TEST(RoleGrantStore, ConcurrentGrantsOfOneTripleCountEveryVersion) {
  TempDir dir;
  auto store = open_store(dir);
  const std::string alice = create_user(store, "alice");
  RoleGrant g{alice, GrantRole::kOperator, ServerScope{}};
  constexpr int kThreads = 8, kEach = 10;
  std::atomic<int> created{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) {
        auto r = grant_role(store, g, "usr_admin", i);
        if (r && r->created) ++created;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(created.load(), 1);
  auto txn = store.begin_write();
  auto stored = read_role_grant(*txn, role_grant_key(g));
  ASSERT_TRUE(stored.has_value() && stored->has_value());
  EXPECT_EQ((*stored)->version, static_cast<std::uint64_t>(kThreads * kEach));
}

}  // namespace
}  // namespace didiz::storage::meta
