#include "storage/meta/records/repository.hpp"

#include <gtest/gtest.h>

#include "core/codec/codec.hpp"
#include "storage/meta/records/fixture.hpp"
#include "storage/meta/tables.hpp"
#include "storage/meta/temp_dir.hpp"

namespace didiz::storage::meta {
namespace {

using test_support::open_store;
using test_support::table_rows;
using test_support::TempDir;
using Kind = RepositoryChange::Kind;

core::codec::Value json(std::string_view text) { return *core::codec::read_json<core::codec::Value>(text); }

NewRepository repo(std::string route, std::string ecosystem = "pypi", std::string_view definition = "{}") {
  return {std::move(route), "Display", std::move(ecosystem), json(definition)};
}

TEST(RepositoryRecords, FieldLimitsCountBytes) {
  TempDir dir;
  auto store = open_store(dir);
  struct Case {
    NewRepository r;
    std::optional<std::string> error;
  };
  const std::vector<Case> cases = {
      {{std::string(512, 'r'), std::string(256, 'd'), std::string(64, 'e'), json("{}")}, std::nullopt},
      {{"", "d", "e", json("{}")}, "repository route must not be empty"},
      {{std::string(513, 'r'), "d", "e", json("{}")}, "repository route exceeds 512 bytes"},
      {{"r2", "", "e", json("{}")}, "repository display name must not be empty"},
      // 100 three-byte characters are 300 bytes.
      {{"r4", [] { std::string s; for (int i = 0; i < 100; ++i) s += "\xe2\x82\xac"; return s; }(), "e", json("{}")},
       "repository display name exceeds 256 bytes"},
      {{"r5", "d", std::string(65, 'e'), json("{}")}, "repository ecosystem exceeds 64 bytes"},
  };
  for (const auto& c : cases) {
    auto created = create_repository(store, c.r, "usr_a", 1);
    if (!c.error) {
      EXPECT_TRUE(created.has_value()) << c.r.route.substr(0, 8) << ": " << created.error().text();
    } else {
      ASSERT_FALSE(created.has_value()) << *c.error;
      EXPECT_EQ(created.error().text(), *c.error);
    }
  }
}

TEST(RepositoryStore, CreateUpdateStateAndList) {
  TempDir dir;
  auto store = open_store(dir);
  auto first = create_repository(store, repo("py", "pypi", R"({"b":1,"a":{"d":2,"c":3}})"), "usr_a", 10);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->version, 1u);
  EXPECT_NE(first->to_json().find(R"("definition":{"a":{"c":3,"d":2},"b":1})"), std::string::npos);
  EXPECT_EQ(*RepositoryRecord::deserialize(first->to_json()), *first);
  auto dup = create_repository(store, repo("py", "oci"), "usr_a", 11);
  ASSERT_FALSE(dup.has_value());
  EXPECT_EQ(dup.error().kind(), RepositoryRecordError::Kind::RouteTaken);
  EXPECT_EQ(table_rows(store, tables::kRepository).size(), 1u);

  auto stale = update_repository(store, first->id, VersionPrecondition::one_of({7}), "New", json("[]"), "usr_b", 12);
  ASSERT_TRUE(stale.has_value());
  EXPECT_EQ(stale->kind, Kind::PreconditionFailed);
  EXPECT_EQ(stale->stored_version, 1u);
  auto updated = update_repository(store, first->id, VersionPrecondition::any(), "New", json("[]"), "usr_b", 12);
  ASSERT_TRUE(updated.has_value());
  EXPECT_EQ(updated->record->version, 2u);
  EXPECT_EQ(updated->record->updated_by, "usr_b");
  EXPECT_EQ(update_repository(store, "repo_x", VersionPrecondition::any(), "N", json("1"), "u", 1)->kind,
            Kind::NotFound);

  auto disabled = set_repository_state(store, first->id, RepositoryState::kDisabled, VersionPrecondition::any(), "u", 13);
  EXPECT_EQ(disabled->record->version, 3u);
  auto again = set_repository_state(store, first->id, RepositoryState::kDisabled, VersionPrecondition::any(), "u", 14);
  EXPECT_EQ(again->record->version, 3u);

  for (const char* route : {"a", "b", "c"}) ASSERT_TRUE(create_repository(store, repo(route), "usr_a", 1));
  EXPECT_EQ(*list_repositories(store, std::nullopt, std::nullopt, 0), std::nullopt);
  auto page = list_repositories(store, std::nullopt, RepositoryState::kEnabled, 2);
  ASSERT_TRUE(page.has_value() && page->has_value());
  EXPECT_EQ((*page)->records.size(), 2u);
  auto rest = list_repositories(store, (*page)->next_cursor, RepositoryState::kEnabled, 2);
  EXPECT_EQ((*rest)->records.size(), 1u);
  EXPECT_EQ((*rest)->next_cursor, std::nullopt);
  EXPECT_EQ(*repository_ecosystems(store), (std::set<std::string>{"pypi"}));
}

TEST(RepositoryStore, SyncIsIdempotentAndAllOrNothing) {
  TempDir dir;
  auto store = open_store(dir);
  store.set_clock([] { return std::int64_t{100}; });
  std::vector<NewRepository> desired{repo("py", "pypi", R"({"x":1})"), repo("oci", "oci")};
  ASSERT_TRUE(sync_configured_repositories(store, desired).has_value());
  auto before = table_rows(store, tables::kRepository);
  ASSERT_TRUE(sync_configured_repositories(store, desired).has_value());
  EXPECT_EQ(table_rows(store, tables::kRepository), before);

  desired[0].definition = json(R"({"x":2})");
  ASSERT_TRUE(sync_configured_repositories(store, desired).has_value());
  auto py = table_rows(store, tables::kRepositoryRoute);
  auto record = read_repository(store, py[1].second);  // "oci" < "py"
  EXPECT_EQ((*record)->version, 2u);
  EXPECT_EQ((*record)->updated_by, "usr_system");

  auto after = table_rows(store, tables::kRepository);
  desired[0].definition = json(R"({"x":3})");
  desired[1].ecosystem = "pypi";
  auto changed = sync_configured_repositories(store, desired);
  ASSERT_FALSE(changed.has_value());
  EXPECT_EQ(changed.error().text(), "route oci is registered to ecosystem oci, not pypi");
  EXPECT_EQ(table_rows(store, tables::kRepository), after);

  auto twice = sync_configured_repositories(store, {repo("z"), repo("z")});
  EXPECT_EQ(twice.error().text(), "route z appears more than once in the desired set");
  EXPECT_EQ(*repository_ecosystems(store), (std::set<std::string>{"oci", "pypi"}));
}

}  // namespace
}  // namespace didiz::storage::meta
