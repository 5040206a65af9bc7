#include "driver/domain/quota_service.hpp"

#include <gtest/gtest.h>

#include "storage/meta/tables.hpp"
#include "storage/meta/temp_dir.hpp"

namespace didiz::driver::domain {
namespace {

namespace meta = storage::meta;

config::resolve::ResolvedIndex index_at(std::string route) {
  config::resolve::ResolvedIndex index;
  index.name = route;
  index.route = std::move(route);
  index.ecosystem = "pypi";
  return index;
}

class QuotaServiceTest : public ::testing::Test {
 protected:
  QuotaServiceTest() {
    state::ServingCore core;
    core.meta = *meta::MetaStore::open(dir_.db());
    core_.emplace(state::CountedHandle<state::ServingCore>::make(std::move(core)));
  }
  void put_usage_row(std::string_view route, std::string_view bytes) {
    auto txn = (*core_)->meta->begin_write();
    ASSERT_TRUE(txn);
    auto table = txn->open_write_table(meta::tables::kQuotaUsage);
    ASSERT_TRUE(table);
    ASSERT_TRUE(table->insert(route, bytes));
    ASSERT_TRUE(txn->commit());
  }

  meta::test_support::TempDir dir_;
  std::optional<state::CountedHandle<state::ServingCore>> core_;
};

TEST_F(QuotaServiceTest, ReportsPairLimitsWithUsageAndTheFirstFailureEndsTheWalk) {
  QuotaService quotas(*core_);
  EXPECT_EQ(quotas.quota_reports({})->size(), 0u);

  auto limited = index_at("team/a");
  limited.policy.max_accounted_bytes = 100;
  limited.policy.max_resources = 1;
  limited.policy.max_artifact_size_bytes = 7;
  limited.policy.quota_audit = true;
  meta::QuotaUsage usage;
  usage.accounted_bytes = {90, 20};  // over the limit: nothing remains
  usage.resources = {0, 0};
  usage.artifact_bytes = {5, 1};
  put_usage_row("team/a", usage.to_json());
  auto report = quotas.quota_report(limited);
  ASSERT_TRUE(report) << report.error().message();
  EXPECT_EQ(report->repository, "team/a");
  EXPECT_EQ(report->limits, (QuotaReportLimits{7, std::nullopt, 100, 1, std::nullopt, true}));
  EXPECT_EQ(report->accounted_bytes, (QuotaDimension{90, 20, 100, 0}));
  EXPECT_EQ(report->resources, (QuotaDimension{0, 0, 1, 1}));
  EXPECT_EQ(report->artifact_bytes, (QuotaDimension{5, 1, std::nullopt, std::nullopt}));
  // No stored row: zeros; no limit: nothing remains to report.
  EXPECT_EQ(quotas.quota_report(index_at("team/none"))->accounted_bytes, (QuotaDimension{}));

  put_usage_row("team/broken", "not json");
  auto walk = quotas.quota_reports({limited, index_at("team/broken"), index_at("team/none")});
  ASSERT_FALSE(walk);
  auto broken = quotas.quota_report(index_at("team/broken"));
  ASSERT_FALSE(broken);
  EXPECT_EQ(walk.error().message(), broken.error().message());
  EXPECT_FALSE(walk.error().message().empty());
  // The store's own failure, its text unchanged.
  EXPECT_EQ(broken.error().kind(), DriverError::Kind::kStore);
  ASSERT_TRUE(broken.error().store_error());
  EXPECT_EQ(broken.error().message(), broken.error().store_error()->text());
}

TEST_F(QuotaServiceTest, PolicyDecisionsForwardTheStoresAnswer) {
  PolicyDecisionService decisions(*core_);
  meta::PolicyDecisionQuery query;
  auto page = decisions.policy_decisions(query);
  ASSERT_TRUE(page);
  EXPECT_TRUE(page->decisions.empty());
  query.limit = 0;
  auto refused = decisions.policy_decisions(query);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), meta::read_policy_decisions(*(*core_)->meta, query).error().text());
}

}  // namespace
}  // namespace didiz::driver::domain
