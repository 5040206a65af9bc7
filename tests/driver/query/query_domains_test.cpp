#include "driver/query/query_domains.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "driver/query/query_rows.hpp"
#include "storage/meta/records/policy_decision.hpp"
#include "storage/meta/temp_dir.hpp"

namespace didiz::driver::query {
namespace {

namespace meta = storage::meta;

std::vector<std::string> names(const QueryDomain& d) {
  std::vector<std::string> out;
  for (const auto& c : d.columns) out.push_back(c.name);
  return out;
}

TEST(QueryCatalogue, ResolvesOnlyTheExactNamesForCallersWhoSeeTheRequiredColumn) {
  QueryCatalogue catalogue;
  ASSERT_EQ(catalogue.domains().size(), 2u);
  EXPECT_EQ(catalogue.domains()[0].name, "policy.decisions");
  EXPECT_EQ(catalogue.domains()[0].columns.size(), 11u);
  EXPECT_EQ(catalogue.domains()[1].columns.size(), 4u);
  for (const char* name : {"Usage.Reads", "usage.reads ", "usage", "policy.decision", ""}) {
    EXPECT_EQ(catalogue.resolve(name, std::nullopt, {1, 2}).error(), QueryError::no_such_domain()) << name;
    EXPECT_EQ(catalogue.resolve("usage.reads", name, {1, 2}).error(), QueryError::no_such_domain()) << name;
  }
  EXPECT_EQ(catalogue.resolve("usage.reads", std::nullopt, {2}).error(), QueryError::no_such_domain());
  EXPECT_EQ(catalogue.resolve("policy.decisions", std::nullopt, {2}).error(), QueryError::no_such_domain());

  auto usage = catalogue.resolve("usage.reads", std::nullopt, {1});
  ASSERT_TRUE(usage);
  EXPECT_EQ(names(*usage), (std::vector<std::string>{"repository", "resource", "reads"}));
  auto decisions = catalogue.resolve("policy.decisions", std::nullopt, {1});
  EXPECT_EQ(names(*decisions), (std::vector<std::string>{"repository", "resource", "group", "artifact", "action",
                                                          "state", "evaluated_at", "fresh"}));
  EXPECT_EQ(catalogue.resolve("policy.decisions", std::nullopt, {1, 2})->columns.size(), 11u);
}

TEST(QueryCatalogue, AJoinKeepsTheBaseColumnsWithTheLargerClassThenAddsTheOthers) {
  QueryDomain second = usage_reads_domain();
  second.columns[0].visibility = 2;  // `repository` of the joined domain is class 2
  second.flags = 0x0200;
  const QueryDomain merged = merge_query_domains(policy_decisions_domain(), second);
  EXPECT_EQ(merged.name, "policy.decisions");
  EXPECT_EQ(merged.required_column, "evaluated_at");
  EXPECT_EQ(merged.push_down, std::vector<std::string>{"resource"});
  ASSERT_EQ(merged.columns.size(), 13u);
  EXPECT_EQ(merged.columns[0].visibility, 2);
  EXPECT_EQ(merged.columns[11].name, "reads");
  EXPECT_EQ(merged.columns[12].name, "bytes");
  EXPECT_EQ(merged.flags, 0);  // low byte 1 only when both have it; high byte the base's
  auto joined = QueryCatalogue().resolve("usage.reads", "policy.decisions", {1});
  ASSERT_TRUE(joined);
  EXPECT_EQ(joined->name, "usage.reads");
  EXPECT_EQ(joined->columns.size(), 9u);  // 3 of usage, then 6 class-1 columns usage lacks
}

void fill_usage(events::usage::SharedTree& t) {
  auto count = [&](const std::string& repo, const std::string& resource, std::uint64_t reads, std::uint64_t bytes) {
    auto& node = t.tree[repo].resources[resource];
    node.counters.reads = reads;
    node.counters.bytes = bytes;
  };
  count("zeta", "a", 5, 1);
  count("alpha", "b", 5, 2);
  count("alpha", "a", 5, 3);
  count("alpha", "big", UINT64_MAX, UINT64_MAX);
  count("beta", "c", 1, 4);
}

TEST(QueryRows, UsageReadsOrderByReadsThenNamesAndCapCounters) {
  events::usage::SharedTree tree;
  fill_usage(tree);
  std::atomic<bool> cancel{false};
  auto rows = load_usage_read_rows(tree, std::nullopt, cancel);
  ASSERT_TRUE(rows);
  const std::int64_t kMax = INT64_MAX;
  EXPECT_EQ(*rows, (std::vector<QueryRow>{{std::string("alpha"), std::string("big"), kMax, kMax},
                                          {std::string("alpha"), std::string("a"), std::int64_t{5}, std::int64_t{3}},
                                          {std::string("alpha"), std::string("b"), std::int64_t{5}, std::int64_t{2}},
                                          {std::string("zeta"), std::string("a"), std::int64_t{5}, std::int64_t{1}},
                                          {std::string("beta"), std::string("c"), std::int64_t{1}, std::int64_t{4}}}));
  EXPECT_EQ(load_usage_read_rows(tree, "beta", cancel)->size(), 1u);
  cancel = true;
  EXPECT_EQ(load_usage_read_rows(tree, std::nullopt, cancel).error(), QueryError::execution("query cancelled"));
}

TEST(QueryRows, OnlyASingleTextConstraintIsPushedDown) {
  EXPECT_EQ(push_down_text(EqualityConstraint{{std::string("alpha")}}), "alpha");
  EXPECT_EQ(push_down_text(EqualityConstraint{{std::string("a"), std::string("b")}}), std::nullopt);
  EXPECT_EQ(push_down_text(EqualityConstraint{{std::int64_t{1}}}), std::nullopt);
  EXPECT_EQ(push_down_text(std::nullopt), std::nullopt);
}

struct Decisions {
  meta::test_support::TempDir dir;
  meta::MetaStore store = *meta::MetaStore::open(dir.db());
  void record(int n, const std::string& repository) const {
    for (int i = 0; i < n; ++i) {
      meta::PolicyDecision d{{repository, fmt::format("r{}", i), std::nullopt, std::nullopt, std::nullopt,
                              meta::PolicyDecisionAction::kServe},
                             meta::PolicyDecisionKind::kWait,
                             std::nullopt,
                             std::nullopt,
                             static_cast<std::uint64_t>(100 + i),
                             std::nullopt};
      ASSERT_TRUE(meta::record_policy_decision(store, d));
    }
  }
};

TEST(QueryRows, PolicyDecisionsLoadInPagesOfAHundredAndStopWhenCancelled) {
  Decisions d;
  d.record(250, "pypi");
  d.record(3, "other");
  std::atomic<bool> cancel{false};
  std::vector<std::size_t> pages;
  auto rows = load_policy_decision_rows(d.store, "pypi", std::nullopt, cancel,
                                        [&](std::size_t gathered) { pages.push_back(gathered); });
  ASSERT_TRUE(rows) << rows.error().text;
  EXPECT_EQ(pages, (std::vector<std::size_t>{100, 200, 250}));
  const QueryRow& newest = rows->front();
  ASSERT_EQ(newest.size(), 11u);
  EXPECT_EQ(newest[1], QueryValue(std::string("r249")));
  for (int column : {2, 3, 4, 7, 8}) EXPECT_EQ(newest[column], QueryValue(std::monostate{})) << column;
  EXPECT_EQ(newest[5], QueryValue(std::string("serve")));
  EXPECT_EQ(newest[6], QueryValue(std::string("wait")));
  EXPECT_EQ(newest[9], QueryValue(QueryTimestamp{349}));

  std::vector<std::size_t> before_cancel;
  auto stopped = load_policy_decision_rows(d.store, "pypi", std::nullopt, cancel, [&](std::size_t gathered) {
    before_cancel.push_back(gathered);
    if (gathered == 100) cancel = true;
  });
  EXPECT_EQ(stopped.error(), QueryError::execution("query cancelled"));
  EXPECT_EQ(before_cancel, std::vector<std::size_t>{100});

  cancel = false;
  QueryRowSource source(d.store, nullptr);
  auto one = source.load("policy.decisions", std::nullopt,
                         std::pair{std::string("resource"), EqualityConstraint{{std::string("r1")}}}, cancel);
  ASSERT_TRUE(one);
  EXPECT_EQ(one->size(), 2u);  // r1 of both repositories
  auto both = source.load("policy.decisions", EqualityConstraint{{std::string("pypi"), std::string("other")}},
                          std::nullopt, cancel);
  EXPECT_EQ(both->size(), 253u);  // two alternatives: nothing pushed down
  EXPECT_EQ(source.load("usage.reads", std::nullopt, std::nullopt, cancel)->size(), 0u);
  EXPECT_EQ(source.load("nope", std::nullopt, std::nullopt, cancel).error(), QueryError::no_such_domain());
}

}  // namespace
}  // namespace didiz::driver::query
