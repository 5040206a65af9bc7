#pragma once
// Reading the live usage state while the aggregator keeps changing it: a
// copy of every repository's counters, the JSON views of the statistics
// endpoints and pages, and the daily buckets of the days that are over.
//
// Every view is taken under the read side of one lock (the tree's or the
// daily buckets'), so it shows one moment between two aggregator batches.
// The JSON views keep every object's members in ascending byte order.
//
// Thread-safety: callable from any thread at once.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/codec/value.hpp"
#include "events/usage/metrics.hpp"

namespace didiz::events::usage {

// Each repository's counter set, copied.
std::unordered_map<std::string, UsageCounters> read_usage_metrics(const UsageMetrics& metrics);

// Without a repository: {repository: counters...}. With a repository:
// {"resources": {resource: counters...}, "totals": counters}, or {} when the
// repository is unknown. With both: {"artifacts": {artifact: {"bytes",
// "ecosystem", "reads"}...}, "totals": counters}, or {} when either is unknown.
core::codec::Value usage_snapshot_json(const UsageMetrics& metrics, std::optional<std::string_view> repository,
                                       std::optional<std::string_view> resource);

struct DailyUsageBatch {
  std::string producer;
  std::uint64_t epoch = 0;
  std::int64_t day = 0;
  std::vector<DailyUsage> rows;  // that day's buckets in key order
};

// One batch per day D with buckets and 0 <= D, after_day < D < today, in
// ascending day order.
std::vector<DailyUsageBatch> export_completed_daily_usage(const UsageMetrics& metrics, std::string_view producer,
                                                          std::uint64_t epoch, std::int64_t after_day);

}  // namespace didiz::events::usage
