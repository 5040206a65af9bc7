#include "driver/retention/plan_runner.hpp"

#include <gtest/gtest.h>

#include "driver/retention/permits.hpp"
#include "driver/retention/plan_cursor.hpp"
#include "fake_driver.hpp"
#include "storage/meta/temp_dir.hpp"

namespace didiz::driver::retention {
namespace {

using test_support::FakeDriver;

class RetentionPlanRunnerTest : public ::testing::Test {
 protected:
  RetentionPlanRunnerTest() : store_(*storage::meta::MetaStore::open(dir_.db())) {}
  std::expected<RetentionPlanPage, RetentionPlanError> page(const RetentionPlanParams& params) {
    seen.clear();
    snapshots = 0;
    return run_retention_plan(
        store_, driver, params, cancel,
        [&](const RetentionSummary&) -> PlanStep {
          ++snapshots;
          return {};
        },
        [&](const RetentionDecision& d) -> PlanStep {
          if (fail_sink) return std::unexpected(DriverError::interrupted("client gone"));
          seen.push_back(d.resource);
          return {};
        });
  }
  RetentionPlanParams params(std::optional<std::uint64_t> limit) {
    return {1700000000, limit, std::nullopt, "team/catalog", "pypi", build_retention_policy({}, {}, {}), 0};
  }

  storage::meta::test_support::TempDir dir_;
  storage::meta::MetaStore store_;
  FakeDriver driver;
  std::atomic<bool> cancel{false};
  bool fail_sink = false;
  int snapshots = 0;
  std::vector<std::string> seen;
};

TEST_F(RetentionPlanRunnerTest, PagesContinueFromTheirCursorAndAStaleOneIsRefused) {
  auto first = page(params(2));
  ASSERT_TRUE(first);
  EXPECT_EQ(first->count, 2u);
  ASSERT_TRUE(first->next_cursor);
  auto cursor = parse_retention_plan_cursor(*first->next_cursor);
  ASSERT_TRUE(cursor);
  EXPECT_EQ(cursor->after, 2u);

  auto next = params(3);
  next.after = cursor->after;
  next.expected_summary = cursor->summary;
  auto last = page(next);
  ASSERT_TRUE(last);
  EXPECT_EQ(seen, (std::vector<std::string>{"r2", "r3", "r4"}));
  EXPECT_FALSE(last->next_cursor);  // exactly the remaining three

  next.policy = build_retention_policy({TrashSelector{}}, {}, {});  // other rules: another policy version
  auto stale = page(next);
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().text(), "the plan cursor is stale: the repository changed since it was issued");
  EXPECT_EQ(snapshots, 0);
}

TEST_F(RetentionPlanRunnerTest, ContractBreachesSinkFailuresAndCancellation) {
  driver.open_twice = true;
  EXPECT_EQ(page(params(std::nullopt)).error().text(),
            "the retention plan could not read the store: the retention driver opened more than one snapshot");
  driver.open_twice = false;
  fail_sink = true;
  EXPECT_EQ(page(params(std::nullopt)).error().text(), "the retention plan was interrupted: client gone");
  fail_sink = false;
  cancel = true;
  EXPECT_EQ(page(params(2)).error().text(), "the retention plan was interrupted: request cancelled");
  cancel = false;
  driver.total = 0;
  auto empty = page(params(std::nullopt));
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->count, 0u);
  EXPECT_FALSE(empty->next_cursor);
}

TEST(RetentionPermits, TwoPerRepository) {
  auto permits = RetentionPermits::make();
  auto a = permits->try_acquire("team/a");
  auto b = permits->try_acquire("team/a");
  ASSERT_TRUE(a && b);
  EXPECT_FALSE(permits->try_acquire("team/a"));
  EXPECT_TRUE(permits->try_acquire("team/b"));  // released again at once
  a.reset();
  EXPECT_TRUE(permits->try_acquire("team/a"));
  EXPECT_EQ(permits->held("team/a"), 1u);
}

}  // namespace
}  // namespace didiz::driver::retention
