#include "ecosystem/pypi/store/migration/policy_decision_row.hpp"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "storage/meta/records/policy_decision.hpp"
#include "storage/meta/tables.hpp"
#include "storage/meta/temp_dir.hpp"

namespace didiz::pypi {
namespace {

using storage::meta::MigrationOutcome;
using storage::meta::MigrationRow;
using storage::meta::MigrationTable;

const std::string kFull =
    R"({"id":"0123456789ABCDEF0123456789ABCDEF","repository":"r","project":"demo","version":"1.0",)"
    R"("filename":"demo-1.0.tar.gz","source":"s","action":"serve","state":"wait","rule":"r1","reason":"x",)"
    R"("evaluated_at_unix":100,"input_generation":{"policy":3,"catalog":2,"repository":1},)"
    R"("next_eligible_at_unix":700,"dropped":[1,{"a":null}]})";
const std::string kFullCurrent =
    R"({"id":"01234567-89ab-cdef-0123-456789abcdef","repository":"r","resource":"demo","group":"1.0",)"
    R"("artifact":"demo-1.0.tar.gz","source":"s","action":"serve","state":"wait","rule":"r1","reason":"x",)"
    R"("evaluated_at_unix":100,"input_generation":{"repository":1,"catalog":2,"policy":3},)"
    R"("next_eligible_at_unix":700})";
const std::string kBare =
    R"({"id":"01234567-89ab-cdef-0123-456789abcdef","repository":"r","project":"demo","action":{"upload":null},)"
    R"("state":"allow","evaluated_at_unix":5,"input_generation":{"repository":0,"catalog":0,"policy":0}})";
const std::string kBareCurrent =
    R"({"id":"01234567-89ab-cdef-0123-456789abcdef","repository":"r","resource":"demo","group":null,)"
    R"("artifact":null,"source":null,"action":"upload","state":"allow","rule":null,"reason":null,)"
    R"("evaluated_at_unix":5,"input_generation":{"repository":0,"catalog":0,"policy":0},)"
    R"("next_eligible_at_unix":null})";

std::string with(std::string base, const std::string& from, const std::string& to) {
  auto at = base.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  return base.replace(at, from.size(), to);
}

TEST(PolicyDecisionRowMigration, ConvertsOlderValues) {
  struct {
    std::string name;
    std::string value;
    std::string current;
  } cases[] = {
      {"every key set", kFull, kFullCurrent},
      {"optional keys absent", kBare, kBareCurrent},
      {"leading and trailing whitespace", " \n" + kBare + "\t ", kBareCurrent},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const MigrationRow row{std::string("key\0with nul", 12), c.value};
    MigrationOutcome out = migrate_policy_decision_row(row);
    ASSERT_EQ(out.kind, MigrationOutcome::Kind::Replacement);
    EXPECT_EQ(out.key, row.key);
    EXPECT_EQ(out.value, c.current);
    // A second run leaves the converted value alone.
    EXPECT_EQ(migrate_policy_decision_row({row.key, out.value}).kind, MigrationOutcome::Kind::Unchanged);
  }
}

TEST(PolicyDecisionRowMigration, LeavesCurrentAndUnreadableValuesAlone) {
  const std::string cases[] = {
      kFullCurrent,
      // Current despite its id form, key order and older extra keys.
      R"({"resource":"demo","id":"not-a-uuid","repository":"r","action":"cached","state":"deny",)"
      R"("evaluated_at_unix":1,"input_generation":{"repository":0,"catalog":0,"policy":0},"project":"p"})",
      // The thirteen-element array already reads as current.
      R"(["01234567-89ab-cdef-0123-456789abcdef","r","demo",null,null,null,"serve","wait",null,null,1,)"
      R"({"repository":0,"catalog":0,"policy":0},null])",
      "",
      "{",
      "42",
      with(kBare, R"("evaluated_at_unix":5)", R"("evaluated_at_unix":1.5)"),
      with(kBare, R"("project":"demo")", R"("project":null)"),
      with(kBare, R"("state":"allow")", R"("state":"maybe")"),
      with(kBare, R"("action":{"upload":null})", R"("action":"delete")"),
      with(kBare, R"("state":"allow")", R"("state":"allow","rule":"a","rule":"b")"),
      with(kBare, R"("id":"01234567-89ab-cdef-0123-456789abcdef")", R"("id":"0123")"),
      kBare + " x",
      // Negative times have no place in the current record.
      with(kBare, R"("evaluated_at_unix":5)", R"("evaluated_at_unix":-5)"),
  };
  for (const auto& value : cases) {
    MigrationOutcome out = migrate_policy_decision_row({"k", value});
    EXPECT_EQ(out.kind, MigrationOutcome::Kind::Unchanged) << value << " -> " << out.value;
  }
}

class PolicyDecisionOnly : public storage::meta::EcosystemMigrations {
 public:
  std::string migration_id() const override { return "policy-decision-test"; }
  std::vector<MigrationTable> migration_tables() const override {
    return {MigrationTable::PolicyDecisionHistory, MigrationTable::PolicyDecisionCurrentById};
  }
  std::vector<storage::meta::LegacyTable> legacy_tables() const override { return {}; }
  MigrationOutcome migrate_record(MigrationTable, const MigrationRow& row) const override {
    return migrate_policy_decision_row(row);
  }
};

TEST(PolicyDecisionRowMigration, OnAStore) {
  storage::meta::test_support::TempDir dir;
  auto store = storage::meta::MetaStore::open(dir.db()).value();
  const auto& history = storage::meta::migration_table_def(MigrationTable::PolicyDecisionHistory);
  const auto& by_id = storage::meta::migration_table_def(MigrationTable::PolicyDecisionCurrentById);
  const std::map<std::string, std::string> rows = {
      {"a", kFull}, {"b", kBare}, {"c", kFullCurrent}, {"d", "not json"}};
  {
    auto txn = store.begin_write().value();
    for (const auto* def : {&history, &by_id}) {
      auto table = txn.open_write_table(*def).value();
      for (const auto& [k, v] : rows) ASSERT_TRUE(table.insert(k, v));
    }
    ASSERT_TRUE(txn.commit());
  }
  storage::meta::MigrationList list{std::make_shared<PolicyDecisionOnly>()};
  auto first = storage::meta::migrate_metadata_tables(store, list);
  ASSERT_TRUE(first.has_value()) << first.error().text();
  EXPECT_EQ((*first)[0].rows_changed, 4u);  // two per table

  for (const auto* def : {&history, &by_id}) {
    auto txn = store.begin_read().value();
    auto table = txn.open_table(*def).value();
    ASSERT_TRUE(table.has_value());
    std::map<std::string, std::string> after;
    ASSERT_TRUE(table->range(std::nullopt, std::nullopt, false, [&](std::string_view k, std::string_view v) {
      after.emplace(k, v);
      return true;
    }));
    const std::map<std::string, std::string> expected = {
        {"a", kFullCurrent}, {"b", kBareCurrent}, {"c", kFullCurrent}, {"d", "not json"}};
    EXPECT_EQ(after, expected);
    for (const auto& [k, v] : after) {
      if (k != "d") {
        EXPECT_TRUE(storage::meta::PolicyDecisionRecord::from_json(v).has_value()) << v;
      }
    }
  }
  auto second = storage::meta::migrate_metadata_tables(store, list);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ((*second)[0].rows_changed, 0u);
}

}  // namespace
}  // namespace didiz::pypi

namespace didiz::pypi {
namespace {

TEST(PolicyDecisionSubjectMigration, RewritesOlderKeysOnly) {
  const std::string all_current =
      R"({"repository":"r","resource":"demo","group":"1.0","artifact":"demo-1.0.tar.gz","source":"s","action":"upload"})";
  const std::string bare_current =
      R"({"repository":"r","resource":"demo","group":null,"artifact":null,"source":null,"action":"serve"})";
  struct {
    std::string key;
    std::optional<std::string> converted;  // none: unchanged
  } cases[] = {
      {R"({"repository":"r","project":"demo","version":"1.0","filename":"demo-1.0.tar.gz","source":"s","action":"upload"})",
       all_current},
      {R"({"repository":"r","project":"demo","action":"serve"})", bare_current},
      {R"( { "action" : {"serve":null}, "project" : "demo", "repository" : "r" } )", bare_current},
      {all_current, std::nullopt},
      {R"({"action":"serve","resource":"demo","repository":"r","project":"x"})", std::nullopt},
      {R"(["r","demo",null,null,null,"serve"])", std::nullopt},
      {R"({"repository":"r","project":"demo","action":"delete"})", std::nullopt},
      {R"({"repository":"r","project":null,"action":"serve"})", std::nullopt},
      {"plain text", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    const std::string value = c.key.size() % 2 ? std::string("\x00\xff", 2) : std::string();
    MigrationOutcome out = migrate_policy_decision_subject_row({c.key, value});
    if (!c.converted) {
      EXPECT_EQ(out.kind, MigrationOutcome::Kind::Unchanged) << c.key << " -> " << out.key;
      continue;
    }
    ASSERT_EQ(out.kind, MigrationOutcome::Kind::Replacement) << c.key;
    EXPECT_EQ(out.key, *c.converted);
    EXPECT_EQ(out.value, value);  // byte for byte
    EXPECT_EQ(migrate_policy_decision_subject_row({out.key, value}).kind, MigrationOutcome::Kind::Unchanged);
  }
}

}  // namespace
}  // namespace didiz::pypi
