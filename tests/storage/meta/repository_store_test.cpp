#include "storage/meta/repository_store.hpp"

#include <gtest/gtest.h>

#include "storage/meta/temp_dir.hpp"

namespace didiz::storage::meta {
namespace {

using test_support::TempDir;

NewRepository repo(std::string route, std::string name = "Name", std::string ecosystem = "pypi") {
  return {std::move(route), std::move(name), std::move(ecosystem), core::codec::Value::object()};
}

TEST(RepositoryStoreFace, FieldProblemsAnswerTheFirstKindWithBothTexts) {
  TempDir dir;
  auto meta = *MetaStore::open(dir.db());
  auto store = make_repository_store(meta);
  struct Case {
    NewRepository input;
    std::string api;
    std::string configured;
  };
  const Case cases[] = {
      {repo("", std::string(300, 'n')), "route must not be empty", "repository route must not be empty"},
      {repo(std::string(513, 'r')), "route is too long", "repository route exceeds 512 bytes"},
      {repo("r", ""), "display name must not be empty", "repository display name must not be empty"},
      {repo("r", std::string(257, 'n')), "display name is too long", "repository display name exceeds 256 bytes"},
      {repo("r", "n", ""), "ecosystem must not be empty", "repository ecosystem must not be empty"},
      {repo("r", "n", std::string(65, 'e')), "ecosystem is too long", "repository ecosystem exceeds 64 bytes"},
  };
  for (const auto& c : cases) {
    auto created = store->create(c.input, "usr_a", 1);
    ASSERT_FALSE(created) << c.api;
    EXPECT_EQ(created.error().text(), c.api);
    auto direct = create_repository(meta, c.input, "usr_a", 1);
    ASSERT_FALSE(direct);
    EXPECT_EQ(direct.error().text(), c.configured);
  }
  // 512 bytes is still a route.
  EXPECT_TRUE(store->create(repo(std::string(512, 'r')), "usr_a", 1));
}

TEST(RepositoryStoreFace, TakenRoutePreconditionsAndLimits) {
  TempDir dir;
  auto store = make_repository_store(*MetaStore::open(dir.db()));
  auto first = store->create(repo("py"), "usr_a", 10);
  ASSERT_TRUE(first) << first.error().text();
  auto again = store->create(repo("py", "Other", "oci"), "usr_b", 11);
  ASSERT_FALSE(again);
  ASSERT_TRUE(std::holds_alternative<RepositoryStoreError::RouteTaken>(again.error().detail));
  EXPECT_EQ(again.error().text(), "a repository already serves route \"py\"");

  auto stale = store->set_enabled(first->id, VersionPrecondition::one_of({9}), false, "usr_a", 12);
  ASSERT_FALSE(stale);
  EXPECT_EQ(std::get<RepositoryStoreError::Precondition>(stale.error().detail).current_version, 1u);
  auto missing = store->update("repo_none", VersionPrecondition::any(), {"N", core::codec::Value::object()}, "u", 12);
  ASSERT_FALSE(missing);
  EXPECT_FALSE(std::get<RepositoryStoreError::Precondition>(missing.error().detail).current_version);
  auto disabled = store->set_enabled(first->id, VersionPrecondition::any(), false, "usr_a", 13);
  ASSERT_TRUE(disabled);
  EXPECT_EQ(disabled->version, 2u);
  EXPECT_EQ(disabled->state, RepositoryState::kDisabled);

  for (std::size_t limit : {std::size_t{0}, std::size_t{101}}) {
    auto page = store->list({std::nullopt, std::nullopt, limit});
    ASSERT_FALSE(page);
    EXPECT_TRUE(std::holds_alternative<RepositoryStoreError::InvalidLimit>(page.error().detail));
  }
  auto got = store->get(first->id);
  ASSERT_TRUE(got && *got);
  EXPECT_EQ((*got)->state, RepositoryState::kDisabled);
}

}  // namespace
}  // namespace didiz::storage::meta
