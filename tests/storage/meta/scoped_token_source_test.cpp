#include <gtest/gtest.h>

#include "storage/meta/records/fixture.hpp"
#include "storage/meta/records/scoped_token.hpp"
#include "storage/meta/tables.hpp"
#include "storage/meta/temp_dir.hpp"

namespace didiz::storage::meta {
namespace {

using identity::AclAction;

// Hands out the same token text every time.
struct RepeatingSource final : ScopedTokenSource {
  std::string next_token() const override { return "didiz_" + std::string(43, 'x'); }
};

std::size_t rows(const MetaStore& store, const TableDef& def) {
  auto txn = store.begin_read();
  auto table = txn->open_table(def);
  if (!*table) return 0;
  std::size_t n = 0;
  EXPECT_TRUE((*table)->range(std::nullopt, std::nullopt, false, [&](auto, auto) { return ++n, true; }));
  return n;
}

TEST(ScopedTokenSource, ARepeatedTokenTextIsAVerifierCollisionThatStoresNothing) {
  test_support::TempDir dir;
  auto store = test_support::open_store(dir);
  RepeatingSource repeating;
  auto first = create_scoped_token(store, repeating, "ci", ServerScope{}, {AclAction::kRead}, std::nullopt, "usr_a", 1);
  ASSERT_TRUE(first);
  ASSERT_TRUE(std::holds_alternative<CreatedScopedToken>(*first));
  EXPECT_EQ(std::get<CreatedScopedToken>(*first).token, repeating.next_token());

  auto second = create_scoped_token(store, repeating, "ci2", ServerScope{}, {AclAction::kRead}, std::nullopt, "usr_a", 2);
  ASSERT_TRUE(second);
  EXPECT_TRUE(std::holds_alternative<VerifierCollision>(*second));
  EXPECT_EQ(rows(store, tables::kScopedToken), 1u);
  EXPECT_EQ(rows(store, tables::kScopedTokenVerifier), 1u);
  EXPECT_EQ(rows(store, tables::kScopedTokenReach), 1u);

  // The secure source mints a different text each time.
  auto third = create_scoped_token(store, secure_scoped_token_source(), "ci3", ServerScope{}, {AclAction::kRead},
                                   std::nullopt, "usr_a", 3);
  ASSERT_TRUE(third && std::holds_alternative<CreatedScopedToken>(*third));
  EXPECT_EQ(rows(store, tables::kScopedToken), 2u);
}

}  // namespace
}  // namespace didiz::storage::meta
