#include "storage/meta/records/usage_analytics.hpp"

#include <gtest/gtest.h>

#include "storage/meta/records/fixture.hpp"
#include "storage/meta/tables.hpp"
#include "storage/meta/temp_dir.hpp"

namespace didiz::storage::meta {
namespace {

using test_support::open_store;
using test_support::table_rows;
using test_support::TempDir;

DailyUsage daily(std::int64_t day, std::string resource, std::uint64_t reads) {
  return {day, "pypi", std::move(resource), "1.0", "upstream", reads, reads * 10};
}

TEST(UsageAnalytics, DayIsTheFloorOfUnixSecondsOverADay) {
  const std::pair<std::int64_t, std::int64_t> cases[] = {
      {-1, -1}, {0, 0}, {86399, 0}, {86400, 1}, {-86400, -1}, {-86401, -2}};
  for (auto [t, day] : cases) EXPECT_EQ(usage_day(t), day) << t;
}

TEST(UsageAnalytics, CheckpointsRoundTripInKeyOrderAndRepeatToTheSameBytes) {
  TempDir dir;
  auto store = open_store(dir);
  auto weak = store.downgrade();
  auto empty = load_usage_analytics(weak);
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->lifetime.empty() && empty->daily.empty());
  EXPECT_EQ(empty->legacy_reads, std::nullopt);

  UsageAnalyticsWrite write;
  write.lifetime = {{"pypi", "b", "b-1.whl", 2, 20}, {"pypi", "a", "a-1.whl", 1, 10}};
  // A negative day must still sort before day 0.
  write.daily = {daily(5, "a", 1), daily(-3, "a", 2), daily(5, "", 3)};
  ASSERT_TRUE(write_usage_analytics(weak, write).has_value());
  const auto lifetime_bytes = table_rows(store, tables::kAnalyticsLifetime);
  const auto daily_bytes = table_rows(store, tables::kAnalyticsDaily);
  ASSERT_TRUE(write_usage_analytics(weak, write).has_value());
  EXPECT_EQ(table_rows(store, tables::kAnalyticsLifetime), lifetime_bytes);
  EXPECT_EQ(table_rows(store, tables::kAnalyticsDaily), daily_bytes);

  auto loaded = load_usage_analytics(weak);
  ASSERT_TRUE(loaded.has_value());
  ASSERT_EQ(loaded->lifetime.size(), 2u);
  EXPECT_EQ(loaded->lifetime[0], write.lifetime[1]);
  EXPECT_EQ(loaded->lifetime[1], write.lifetime[0]);
  ASSERT_EQ(loaded->daily.size(), 3u);
  EXPECT_EQ(loaded->daily[0], write.daily[1]);
  EXPECT_EQ(loaded->daily[1], write.daily[2]);
  EXPECT_EQ(loaded->daily[2], write.daily[0]);
}

TEST(UsageAnalytics, RetentionDropsOnlyDaysBeforeTheCutoff) {
  TempDir dir;
  auto store = open_store(dir);
  auto weak = store.downgrade();
  UsageAnalyticsWrite seed;
  seed.daily = {daily(19998, "a", 1), daily(19999, "zzz", 1), daily(20000, "a", 1), daily(20000, "", 1),
                daily(20001, "a", 1)};
  ASSERT_TRUE(write_usage_analytics(weak, seed).has_value());
  UsageAnalyticsWrite checkpoint;
  checkpoint.cutoff_day = 20000;
  checkpoint.daily = {daily(20001, "a", 7)};
  ASSERT_TRUE(write_usage_analytics(weak, checkpoint).has_value());
  auto loaded = load_usage_analytics(weak);
  ASSERT_TRUE(loaded.has_value());
  std::vector<std::pair<std::int64_t, std::string>> kept;
  for (const auto& d : loaded->daily) kept.emplace_back(d.day, d.resource);
  EXPECT_EQ(kept, (std::vector<std::pair<std::int64_t, std::string>>{{20000, ""}, {20000, "a"}, {20001, "a"}}));
  EXPECT_EQ(loaded->daily[2].reads, 7u);
}

TEST(UsageAnalytics, LegacyDocumentsLoadAndDropAndStateIsKeptVerbatim) {
  TempDir dir;
  auto store = open_store(dir);
  auto weak = store.downgrade();
  UsageAnalyticsWrite drop;
  drop.drop_legacy = true;
  ASSERT_TRUE(write_usage_analytics(weak, drop).has_value());  // nothing to drop is no error

  const std::string binary("\x00\xff{not json", 11);
  ASSERT_TRUE(advance_analytics(weak, "reads", binary).has_value());
  ASSERT_TRUE(advance_analytics(weak, "daily_usage", "[]").has_value());
  ASSERT_TRUE(advance_analytics(weak, kAnalyticsApplyState, "s1").has_value());
  ASSERT_TRUE(advance_analytics(weak, kAnalyticsApplyState, "s2").has_value());
  auto loaded = load_usage_analytics(weak);
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(loaded->legacy_reads, binary);
  EXPECT_EQ(loaded->legacy_daily_usage, "[]");
  ASSERT_TRUE(write_usage_analytics(weak, drop).has_value());
  loaded = load_usage_analytics(weak);
  EXPECT_EQ(loaded->legacy_reads, std::nullopt);
  EXPECT_EQ(loaded->legacy_daily_usage, std::nullopt);
  EXPECT_EQ(*read_analytics_state(weak, kAnalyticsApplyState), "s2");
  EXPECT_EQ(*read_analytics_state(weak, "absent"), std::nullopt);
}

TEST(UsageAnalytics, AClosedStoreReadsNothingAndWritesNothing) {
  TempDir dir;
  MetaStore::Weak weak = [&] {
    auto store = open_store(dir);
    return store.downgrade();
  }();
  UsageAnalyticsWrite write;
  write.lifetime = {{"pypi", "a", "a-1.whl", 1, 1}};
  EXPECT_TRUE(write_usage_analytics(weak, write).has_value());
  EXPECT_TRUE(advance_analytics(weak, kAnalyticsApplyState, "s").has_value());
  EXPECT_EQ(*read_analytics_state(weak, kAnalyticsApplyState), std::nullopt);
  EXPECT_TRUE(load_usage_analytics(weak)->lifetime.empty());
  // Nothing reached the file.
  auto reopened = open_store(dir);
  EXPECT_TRUE(table_rows(reopened, tables::kAnalyticsLifetime).empty());
  EXPECT_TRUE(table_rows(reopened, tables::kAnalytics).empty());
}

TEST(UsageAnalytics, WritersRefuseOnAReadOnlyHandle) {
  TempDir dir;
  { auto store = open_store(dir); }
  auto read_only = MetaStore::open_read_only(dir.db());
  ASSERT_TRUE(read_only.has_value());
  auto weak = read_only->downgrade();
  UsageAnalyticsWrite write;
  write.lifetime = {{"pypi", "a", "a-1.whl", 1, 1}};
  auto written = write_usage_analytics(weak, write);
  ASSERT_FALSE(written.has_value());
  EXPECT_TRUE(written.error().is_read_only_refusal());
  auto advanced = advance_analytics(weak, kAnalyticsApplyState, "s");
  ASSERT_FALSE(advanced.has_value());
  EXPECT_TRUE(advanced.error().is_read_only_refusal());
  EXPECT_TRUE(load_usage_analytics(weak).has_value());
}

}  // namespace
}  // namespace didiz::storage::meta
