#include "storage/meta/records/policy_decision.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "storage/meta/key_encoding.hpp"
#include "storage/meta/records/fixture.hpp"
#include "storage/meta/tables.hpp"
#include "storage/meta/temp_dir.hpp"

namespace didiz::storage::meta {
namespace {

using test_support::open_store;
using test_support::table_keys;
using test_support::table_rows;
using test_support::TempDir;

PolicyDecision decision(std::string resource, PolicyDecisionKind state = PolicyDecisionKind::kDeny,
                        std::uint64_t at = 100) {
  return {{"pypi", std::move(resource), "1.0", "demo-1.0.tar.gz", std::nullopt, PolicyDecisionAction::kUpload},
          state,
          "min-age",
          "too new",
          at,
          std::nullopt};
}

TEST(PolicyDecision, RecordsTheExactStoredFormsAndKeepsOneCurrentDecisionPerSubject) {
  TempDir dir;
  auto store = open_store(dir);
  ASSERT_TRUE(record_policy_decision(store, decision("demo")).has_value());
  auto second = decision("demo", PolicyDecisionKind::kWait, 200);
  second.next_eligible_at_unix = 900;
  ASSERT_TRUE(record_policy_decision(store, second).has_value());

  auto history = table_rows(store, tables::kPolicyDecision);
  ASSERT_EQ(history.size(), 2u);
  EXPECT_EQ(history[0].first, "pd_0000000000000001");
  EXPECT_EQ(history[1].first, "pd_0000000000000002");
  auto first = PolicyDecisionRecord::from_json(history[0].second);
  ASSERT_TRUE(first.has_value());
  // The id is minted per decision; everything after it is fixed by the input.
  EXPECT_EQ(history[0].second, R"({"id":")" + first->id +
                                   R"(","repository":"pypi","resource":"demo","group":"1.0",)"
                                   R"("artifact":"demo-1.0.tar.gz","source":null,"action":"upload","state":"deny",)"
                                   R"("rule":"min-age","reason":"too new","evaluated_at_unix":100,)"
                                   R"("input_generation":{"repository":0,"catalog":0,"policy":0},)"
                                   R"("next_eligible_at_unix":null})");
  EXPECT_EQ(first->id.size(), 36u);
  EXPECT_EQ(first->id[14], '4');
  EXPECT_EQ(first->to_json(), history[0].second);

  // The second decision of the subject replaces the first in both current tables.
  auto current = table_rows(store, tables::kPolicyDecisionCurrent);
  ASSERT_EQ(current.size(), 1u);
  EXPECT_EQ(current[0].first,
            R"({"repository":"pypi","resource":"demo","group":"1.0","artifact":"demo-1.0.tar.gz",)"
            R"("source":null,"action":"upload"})");
  EXPECT_EQ(current[0].second, "pd_0000000000000002");
  auto current_id = table_rows(store, tables::kPolicyDecisionCurrentId);
  ASSERT_EQ(current_id.size(), 1u);
  EXPECT_EQ(current_id[0], history[1]);
}

TEST(PolicyDecision, ReadersRefuseWhatTheStoreNeverWrites) {
  const std::string valid =
      R"({"id":"x","repository":"r","resource":"p","action":"serve","state":"allow","evaluated_at_unix":1,)"
      R"("input_generation":{"repository":1,"catalog":2,"policy":3}})";
  auto read = PolicyDecisionRecord::from_json(valid);
  ASSERT_TRUE(read.has_value()) << read.error().text();
  EXPECT_EQ(read->group, std::nullopt);
  EXPECT_EQ(read->state, PolicyDecisionKind::kAllow);
  struct Case {
    std::string json;
    std::string message_part;
  };
  const Case cases[] = {
      {R"({"id":"x","repository":"r","resource":"p","action":"Serve","state":"allow","evaluated_at_unix":1,)"
       R"("input_generation":{"repository":1,"catalog":2,"policy":3}})",
       "unknown variant `Serve`"},
      {R"({"id":"x","repository":"r","resource":"p","action":"serve","state":"maybe","evaluated_at_unix":1,)"
       R"("input_generation":{"repository":1,"catalog":2,"policy":3}})",
       "unknown variant `maybe`"},
      {R"({"id":"x","id":"y","repository":"r","resource":"p","action":"serve","state":"allow",)"
       R"("evaluated_at_unix":1,"input_generation":{"repository":1,"catalog":2,"policy":3}})",
       "duplicate field `id`"},
      {R"({"id":"x","repository":"r","resource":"p","action":"serve","state":"allow","evaluated_at_unix":1})",
       "missing field `input_generation`"},
  };
  for (const auto& c : cases) {
    auto r = PolicyDecisionRecord::from_json(c.json);
    ASSERT_FALSE(r.has_value()) << c.json;
    EXPECT_EQ(r.error().kind(), MetaErrorKind::Decode);
    EXPECT_NE(r.error().text().find(c.message_part), std::string::npos) << r.error().text();
  }
}

TEST(PolicyDecision, RefusesOverlongMembersInOrderBeforeWriting) {
  TempDir dir;
  auto store = open_store(dir);
  struct Case {
    std::function<void(PolicyDecision&)> change;
    std::string text;  // empty: accepted
  };
  const Case cases[] = {
      {[](PolicyDecision& d) { d.subject.resource.assign(513, 'r'); d.reason.emplace(5000, 'x'); },
       "resource exceeds 512 bytes"},
      {[](PolicyDecision& d) { d.subject.source.emplace(513, 's'); d.rule.emplace(513, 'u'); },
       "source exceeds 512 bytes"},
      {[](PolicyDecision& d) { d.rule.emplace(513, 'u'); }, "rule exceeds 512 bytes"},
      {[](PolicyDecision& d) { d.reason.emplace(2049, 'x'); }, "reason exceeds 2048 bytes"},
      {[](PolicyDecision& d) { d.reason.emplace(2048, 'x'); d.subject.group.emplace(512, 'g'); }, ""},
  };
  for (const auto& c : cases) {
    auto d = decision("demo");
    c.change(d);
    auto r = record_policy_decision(store, d);
    if (c.text.empty()) {
      EXPECT_TRUE(r.has_value());
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().kind, PolicyDecisionRecordError::Kind::kFieldTooLong);
      EXPECT_EQ(r.error().text(), c.text);
    }
  }
  EXPECT_EQ(table_keys(store, tables::kPolicyDecision).size(), 1u);
}

TEST(PolicyDecision, HistoryIsTrimmedToTheNewestTenThousand) {
  TempDir dir;
  auto store = open_store(dir);
  // Seed 10,000 rows directly (recording them one by one is slow under the
  // sanitizers), then let recordings push past the bound.
  {
    auto txn = store.begin_write();
    auto history = txn->open_write_table(tables::kPolicyDecision);
    for (std::uint64_t serial = 1; serial <= kPolicyDecisionHistory; ++serial) {
      ASSERT_TRUE(history->insert(policy_decision_key(serial), "{}").has_value());
    }
    auto counter = txn->open_write_table(tables::kSerial);
    ASSERT_TRUE(counter->insert("policy_decision", encode_u64(kPolicyDecisionHistory)).has_value());
    ASSERT_TRUE(txn->commit().has_value());
  }
  ASSERT_TRUE(record_policy_decision(store, decision("a")).has_value());
  ASSERT_TRUE(record_policy_decision(store, decision("b")).has_value());
  auto keys = table_keys(store, tables::kPolicyDecision);
  ASSERT_EQ(keys.size(), kPolicyDecisionHistory);
  EXPECT_EQ(keys.front(), "pd_0000000000000003");
  EXPECT_EQ(keys.back(), policy_decision_key(10'002));
  // Trimming the history leaves the current tables alone.
  EXPECT_EQ(table_keys(store, tables::kPolicyDecisionCurrentId).size(), 2u);
}

TEST(PolicyDecision, ListingPagesNewestFirstWithFiltersAndFreshness) {
  TempDir dir;
  auto store = open_store(dir);
  ASSERT_TRUE(record_policy_decision(store, decision("old", PolicyDecisionKind::kDeny, 10)).has_value());
  // A commit that touches the repository makes earlier decisions stale.
  {
    auto txn = store.begin_write();
    ASSERT_TRUE(bump_policy_input_generation(*txn, {"pypi"}).has_value());
    ASSERT_TRUE(txn->commit().has_value());
  }
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(record_policy_decision(store, decision("new" + std::to_string(i), PolicyDecisionKind::kAllow, 20 + i))
                    .has_value());
  }
  auto unruled = decision("unruled", PolicyDecisionKind::kAllow, 30);
  unruled.rule.reset();
  ASSERT_TRUE(record_policy_decision(store, unruled).has_value());

  PolicyDecisionQuery all;
  all.limit = 100;
  auto everything = read_policy_decisions(store, all);
  ASSERT_TRUE(everything.has_value());
  ASSERT_EQ(everything->decisions.size(), 5u);
  EXPECT_EQ(everything->decisions[0].decision.resource, "unruled");
  EXPECT_TRUE(everything->decisions[0].fresh);
  EXPECT_EQ(everything->decisions[4].decision.resource, "old");
  EXPECT_FALSE(everything->decisions[4].fresh);
  EXPECT_EQ(everything->next_cursor, std::nullopt);

  // Pages of two over the three allowed decisions that name a rule.
  PolicyDecisionQuery q;
  q.limit = 2;
  q.rule = "min-age";
  q.state = PolicyDecisionKind::kAllow;
  auto first = read_policy_decisions(store, q);
  ASSERT_TRUE(first.has_value());
  ASSERT_EQ(first->decisions.size(), 2u);
  EXPECT_EQ(first->decisions[0].decision.resource, "new2");
  EXPECT_EQ(first->decisions[1].decision.resource, "new1");
  ASSERT_EQ(first->next_cursor, "pd_0000000000000003");
  q.cursor = first->next_cursor;
  auto second = read_policy_decisions(store, q);
  ASSERT_TRUE(second.has_value());
  ASSERT_EQ(second->decisions.size(), 1u);
  EXPECT_EQ(second->decisions[0].decision.resource, "new0");
  EXPECT_EQ(second->next_cursor, std::nullopt);

  // Time window and an exact page: no cursor when nothing more matches.
  PolicyDecisionQuery window;
  window.from = 21;
  window.to = 22;
  window.limit = 2;
  auto windowed = read_policy_decisions(store, window);
  ASSERT_TRUE(windowed.has_value());
  ASSERT_EQ(windowed->decisions.size(), 2u);
  EXPECT_EQ(windowed->next_cursor, std::nullopt);
}

TEST(PolicyDecision, QueryValidationRefusesBeforeReading) {
  struct Case {
    std::function<void(PolicyDecisionQuery&)> change;
    std::string text;  // empty: valid
  };
  const Case cases[] = {
      {[](PolicyDecisionQuery& q) { q.limit = 0; }, "limit must be between 1 and 100"},
      {[](PolicyDecisionQuery& q) { q.limit = 101; }, "limit must be between 1 and 100"},
      {[](PolicyDecisionQuery& q) { q.cursor = "pd_000000000000001"; }, "invalid policy decision cursor"},
      {[](PolicyDecisionQuery& q) { q.cursor = "jr_0000000000000001"; }, "invalid policy decision cursor"},
      {[](PolicyDecisionQuery& q) { q.cursor = "pd_000000000000000g"; }, "invalid policy decision cursor"},
      {[](PolicyDecisionQuery& q) { q.cursor = "pd_00000000000000AB"; }, ""},
      {[](PolicyDecisionQuery& q) { q.rule.emplace(513, 'r'); q.source.emplace(513, 's'); },
       "rule filter exceeds 512 bytes"},
      {[](PolicyDecisionQuery& q) { q.repository.emplace(513, 'r'); }, "repository filter exceeds 512 bytes"},
  };
  for (const auto& c : cases) {
    PolicyDecisionQuery q;
    c.change(q);
    auto v = q.validate();
    EXPECT_EQ(v.has_value() ? std::string() : v.error().text(), c.text);
  }
}

TEST(PolicyDecision, UpperCaseCursorDigitsResumeAtTheSameKey) {
  TempDir dir;
  auto store = open_store(dir);
  for (int i = 0; i < 12; ++i) {
    ASSERT_TRUE(record_policy_decision(store, decision("p" + std::to_string(i))).has_value());
  }
  PolicyDecisionQuery q;
  q.limit = 1;
  q.cursor = "pd_000000000000000B";  // serial 11, so the page holds serial 10
  auto page = read_policy_decisions(store, q);
  ASSERT_TRUE(page.has_value());
  ASSERT_EQ(page->decisions.size(), 1u);
  EXPECT_EQ(page->decisions[0].decision.resource, "p9");
}

TEST(PolicyDecision, StartsAdvanceThePolicyGenerationOfEachIndex) {
  TempDir dir;
  auto store = open_store(dir);
  ASSERT_TRUE(record_policy_decision(store, decision("demo")).has_value());
  const std::vector<std::string> indexes{"pypi", "oci"};
  ASSERT_TRUE(advance_policy_generations(store, indexes).has_value());
  EXPECT_EQ(*read_policy_input_generation(store, "pypi"), (PolicyInputGeneration{0, 0, 1}));
  ASSERT_TRUE(advance_policy_generations(store, indexes).has_value());
  EXPECT_EQ(*read_policy_input_generation(store, "oci"), (PolicyInputGeneration{0, 0, 2}));
  PolicyDecisionQuery q;
  auto page = read_policy_decisions(store, q);
  ASSERT_TRUE(page.has_value());
  ASSERT_EQ(page->decisions.size(), 1u);
  EXPECT_FALSE(page->decisions[0].fresh);
}

TEST(PolicyDecision, ConcurrentRecordingsTakeDistinctConsecutiveSerials) {
  TempDir dir;
  auto store = open_store(dir);
  constexpr int kThreads = 4;
  constexpr int kEach = 8;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        // Every thread records the same subject, so the current tables are contended too.
        EXPECT_TRUE(record_policy_decision(store, decision("shared", PolicyDecisionKind::kDeny, t)).has_value());
      }
    });
  }
  for (auto& t : threads) t.join();
  auto keys = table_keys(store, tables::kPolicyDecision);
  ASSERT_EQ(keys.size(), static_cast<std::size_t>(kThreads * kEach));
  EXPECT_EQ(keys.back(), policy_decision_key(kThreads * kEach));
  auto current = table_rows(store, tables::kPolicyDecisionCurrent);
  ASSERT_EQ(current.size(), 1u);
  EXPECT_EQ(current[0].second, keys.back());
  EXPECT_EQ(table_keys(store, tables::kPolicyDecisionCurrentId), (std::vector<std::string>{keys.back()}));
}

}  // namespace
}  // namespace didiz::storage::meta
