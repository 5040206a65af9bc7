#include "storage/meta/records/scoped_token.hpp"

#include <gtest/gtest.h>

#include "identity/scoped_token.hpp"
#include "storage/meta/store.hpp"
#include "storage/meta/tables.hpp"
#include "storage/meta/records/fixture.hpp"
#include "storage/meta/temp_dir.hpp"

namespace didiz::storage::meta {
namespace {

using identity::AclAction;
using test_support::open_store;
using test_support::TempDir;

std::optional<std::string> verifier_owner(const MetaStore& store, std::string_view verifier) {
  auto txn = store.begin_read();
  auto table = txn->open_table(tables::kScopedTokenVerifier);
  if (!*table) return std::nullopt;
  return *(*table)->get(verifier);
}

TEST(ScopedTokenRecords, StoredFormRoundTripsAndReadsActionsAsASet) {
  const std::string stored =
      R"({"record":{"id":"tok_1","name":"ci","reach":{"kind":"repository","name":"py"},"actions":["read","delete"],)"
      R"("created_by":"usr_a","created_at_unix":-1,"expires_at":null,"revoked_at":5,"revision":2},"verifier":"v"})";
  auto token = StoredToken::from_json(stored);
  ASSERT_TRUE(token.has_value()) << token.error().text();
  EXPECT_EQ(token->to_json(), stored);
  auto reordered = StoredToken::from_json(
      R"({"verifier":"v","record":{"actions":["delete","read","delete"],"id":"tok_1","name":"ci",)"
      R"("reach":{"name":"py","kind":"repository"},"created_by":"usr_a","created_at_unix":-1,"revoked_at":5,)"
      R"("revision":2}})");
  ASSERT_TRUE(reordered.has_value()) << reordered.error().text();
  EXPECT_EQ(*reordered, *token);
  auto no_revision = StoredToken::from_json(
      R"({"record":{"id":"t","name":"n","reach":{"kind":"server"},"actions":[],"created_by":"u",)"
      R"("created_at_unix":1},"verifier":"v"})");
  ASSERT_FALSE(no_revision.has_value());
  EXPECT_NE(no_revision.error().text().find("missing field `revision`"), std::string::npos);
}

TEST(ScopedTokenStore, CreateRevokeRotateKeepTheVerifierIndexExact) {
  TempDir dir;
  auto store = open_store(dir);
  auto created = create_scoped_token(store, "ci", ServerScope{}, {AclAction::kRead}, 99, "usr_a", 10);
  ASSERT_TRUE(created.has_value() && created->has_value());
  const auto& [record, token] = **created;
  EXPECT_EQ(record.revision, 1u);
  EXPECT_TRUE(token.starts_with("didiz_"));
  const std::string first_verifier = identity::hash_scoped_token(token);
  EXPECT_EQ(verifier_owner(store, first_verifier), record.id);

  auto rotated = rotate_scoped_token(store, record.id);
  ASSERT_TRUE(rotated.has_value() && rotated->has_value());
  EXPECT_EQ((*rotated)->record.revision, 2u);
  EXPECT_EQ(verifier_owner(store, first_verifier), std::nullopt);
  const std::string second_verifier = identity::hash_scoped_token((*rotated)->token);
  EXPECT_EQ(verifier_owner(store, second_verifier), record.id);

  auto revoked = revoke_scoped_token(store, record.id, 50);
  ASSERT_TRUE(revoked.has_value() && revoked->has_value());
  EXPECT_EQ((*revoked)->revoked_at, 50);
  EXPECT_EQ((*revoked)->revision, 3u);
  EXPECT_EQ(verifier_owner(store, second_verifier), std::nullopt);
  auto again = revoke_scoped_token(store, record.id, 60);
  EXPECT_EQ(**again, **revoked);  // idempotent, nothing written
  EXPECT_FALSE(rotate_scoped_token(store, record.id)->has_value());
  EXPECT_FALSE(revoke_scoped_token(store, "tok_unknown", 1)->has_value());
}

TEST(ScopedTokenStore, ListsOneReachPageByPage) {
  TempDir dir;
  auto store = open_store(dir);
  std::vector<std::string> py;
  for (int i = 0; i < 3; ++i) {
    py.push_back((*create_scoped_token(store, "t", RepositoryScope{"py"}, {}, std::nullopt, "u", 1))->record.id);
  }
  std::sort(py.begin(), py.end());
  for (const GrantScope& other : {GrantScope{RepositoryScope{"pyx"}}, GrantScope{RepositoryScope{"py/sub"}},
                                  GrantScope{ServerScope{}}}) {
    ASSERT_TRUE(create_scoped_token(store, "t", other, {}, std::nullopt, "u", 1)->has_value());
  }
  {
    auto txn = store.begin_write();  // a reach row whose token is gone is skipped
    ASSERT_TRUE(txn->open_write_table(tables::kScopedTokenReach)
                    ->insert(scoped_token_reach_key(RepositoryScope{"py"}, "tok_0"), "tok_0"));
    ASSERT_TRUE(txn->commit());
  }
  auto ids = [](const ScopedTokenPage& page) {
    std::vector<std::string> out;
    for (const auto& r : page.items) out.push_back(r.id);
    return out;
  };
  auto first = list_scoped_tokens(store, RepositoryScope{"py"}, std::nullopt, 2);
  ASSERT_TRUE(first.has_value() && first->has_value());
  EXPECT_EQ(ids(**first), (std::vector<std::string>{py[0], py[1]}));
  EXPECT_EQ((*first)->next_cursor, py[1]);
  auto second = list_scoped_tokens(store, RepositoryScope{"py"}, (*first)->next_cursor, 2);
  EXPECT_EQ(ids(**second), std::vector<std::string>{py[2]});
  EXPECT_EQ((*second)->next_cursor, std::nullopt);
  auto exact = list_scoped_tokens(store, RepositoryScope{"py"}, std::nullopt, 3);
  EXPECT_EQ(ids(**exact), py);
  EXPECT_EQ((*exact)->next_cursor, std::nullopt);
  EXPECT_EQ(*list_scoped_tokens(store, ServerScope{}, std::nullopt, 0), std::nullopt);
  EXPECT_EQ(*list_scoped_tokens(store, ServerScope{}, std::nullopt, 101), std::nullopt);
  EXPECT_EQ((*list_scoped_tokens(store, ServerScope{}, std::nullopt, 100))->items.size(), 1u);
}

}  // namespace
}  // namespace didiz::storage::meta
