#include "driver/status/quota_labels.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace didiz::driver::status {
namespace {

TEST(QuotaLabels, UseEachEcosystemsNouns) {
  EXPECT_EQ(quota_limit_label(kPythonQuotaNouns, QuotaLimitKind::kObjectSize), "file size");
  EXPECT_EQ(quota_limit_label(kContainerQuotaNouns, QuotaLimitKind::kScopeBytes), "registry bytes");
  EXPECT_EQ(quota_limit_label(kPythonQuotaNouns, QuotaLimitKind::kResources), "projects");
  EXPECT_EQ(quota_limit_label(kContainerQuotaNouns, QuotaLimitKind::kRevisions), "tags");
}

TEST(QuotaReportEntry, RemainingNeverUnderflows) {
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  auto e = quota_report_entry("r", "pypi", 100, std::nullopt, {60, 50}, {3, 0});
  EXPECT_EQ(e.remaining_bytes, 0u);
  EXPECT_FALSE(e.remaining_resources);
  EXPECT_EQ(e.resources.committed, 3u);
  auto big = quota_report_entry("r", "pypi", max, 10, {max - 1, max - 1}, {2, 3});
  EXPECT_EQ(quota_used(big.bytes), max);
  EXPECT_EQ(big.remaining_bytes, 0u);
  EXPECT_EQ(big.remaining_resources, 5u);
}

}  // namespace
}  // namespace didiz::driver::status
