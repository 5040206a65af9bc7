#pragma once
// The usage records: the events adapters report, the live usage tree and daily
// buckets they are folded into, and the JSON form of one counter set.
//
// The tree holds a counter set per repository and per resource within it, and
// per-artifact read counts below each resource; the daily buckets hold reads
// and bytes per (day, repository, resource, group, source). Only artifact
// reads and the daily buckets survive a restart (as the analytics rows of the
// metadata store); every other count lives in memory.
//
// Thread-safety: plain values. The handle (metrics.hpp) guards the shared tree
// and buckets with their locks.

#include <compare>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "core/codec/value.hpp"
#include "events/usage/metrics_error.hpp"
#include "storage/meta/records/usage_analytics.hpp"

namespace didiz::events::usage {

using storage::meta::ArtifactUsageRow;
using storage::meta::DailyUsage;
using storage::meta::usage_day;

// One usage occurrence. Texts are owned copies; names of Counter and
// CatalogMetric are fixed texts of the producer.
struct PageEvent {
  std::string repository, resource;
};
struct ReadEvent {
  std::string repository, resource, artifact;
  std::optional<std::string> group;   // keys the daily bucket only
  std::optional<std::string> source;  // the upstream a cache miss came from
  std::uint64_t bytes = 0;
};
struct CounterEvent {
  std::string repository, resource;
  std::optional<std::string> artifact;
  std::string_view name;
};
struct WriteEvent {
  std::string repository, resource;
};
struct RefreshEvent {
  std::string repository, resource;
  bool changed = false;
};
struct StaleServedEvent {
  std::string repository, resource;
};
struct UpstreamErrorEvent {
  std::string repository, resource;
};
struct RejectedEvent {
  std::string repository, resource;
};
enum class CatalogOp : std::uint8_t { kAdd, kSet };
struct CatalogMetricEvent {
  std::string repository;
  std::string_view name;
  CatalogOp op = CatalogOp::kAdd;
  std::uint64_t value = 0;
};
using UsageEvent = std::variant<PageEvent, ReadEvent, CounterEvent, WriteEvent, RefreshEvent, StaleServedEvent,
                                UpstreamErrorEvent, RejectedEvent, CatalogMetricEvent>;

// What travels through the channel: the event and when it was sent.
struct UsageMessage {
  UsageEvent event;
  std::uint64_t observed_at_unix = 0;
};

struct UsageCounters {
  std::uint64_t pages = 0;
  std::uint64_t reads = 0;
  std::uint64_t bytes = 0;
  std::uint64_t rejected = 0;
  std::uint64_t refreshes = 0;
  std::uint64_t changed = 0;
  std::uint64_t stale_served = 0;
  std::uint64_t upstream_errors = 0;
  std::uint64_t writes = 0;
  std::map<std::string, std::uint64_t> ecosystem;
  std::map<std::string, std::uint64_t> catalog;  // repository nodes only
  friend bool operator==(const UsageCounters&, const UsageCounters&) = default;
};

struct ArtifactUsageCounts {
  std::uint64_t reads = 0;
  std::uint64_t bytes = 0;
  std::map<std::string, std::uint64_t> ecosystem;
};

struct ResourceUsageNode {
  std::unordered_map<std::string, ArtifactUsageCounts> artifacts;
  UsageCounters counters;
};

struct RepositoryUsageNode {
  std::unordered_map<std::string, ResourceUsageNode> resources;
  UsageCounters counters;
};

using UsageTree = std::unordered_map<std::string, RepositoryUsageNode>;

struct DailyUsageKey {
  std::int64_t day = 0;
  std::string repository;
  std::string resource;
  std::string group;
  std::string source;
  friend auto operator<=>(const DailyUsageKey&, const DailyUsageKey&) = default;
  friend bool operator==(const DailyUsageKey&, const DailyUsageKey&) = default;
};

struct DailyCounts {
  std::uint64_t reads = 0;
  std::uint64_t bytes = 0;
};

using DailyBuckets = std::map<DailyUsageKey, DailyCounts>;

// The artifact a Read names, in the order lifetime rows are keyed.
struct ArtifactKey {
  std::string repository;
  std::string resource;
  std::string artifact;
  friend auto operator<=>(const ArtifactKey&, const ArtifactKey&) = default;
  friend bool operator==(const ArtifactKey&, const ArtifactKey&) = default;
};

// The counter set as JSON: {"base":{bytes,pages,reads,rejected},
// "cached":{changed,refreshes,stale_served,upstream_errors},
// "ecosystem":{label:count...},"hosted":{writes}}, every object's members in
// ascending byte order. The catalog values have no place in it.
core::codec::Value usage_counters_json(const UsageCounters& counters);

// One row per artifact of the tree, in no particular order.
std::vector<ArtifactUsageRow> artifact_usage_rows(const UsageTree& tree);

// The bucket under `key` as a row, or none when the key is absent.
std::optional<DailyUsage> daily_usage_row(const DailyBuckets& daily, const DailyUsageKey& key);

// Adds a stored lifetime row to its artifact, resource and repository.
void add_lifetime_row(UsageTree& tree, const ArtifactUsageRow& row);
// Adds a stored daily row into its bucket.
void add_daily_row(DailyBuckets& daily, const DailyUsage& row);

// The two documents of an earlier layout, taken over once at start: the
// lifetime rows under "reads" and the daily rows under "daily_usage" (whose
// `schema` must be 1).
MetricsResult<std::vector<ArtifactUsageRow>> decode_read_snapshot(std::string_view bytes);
MetricsResult<std::vector<DailyUsage>> decode_daily_snapshot(std::string_view bytes);

// An object whose members are given in any order, written in ascending byte
// order of their names.
core::codec::Value sorted_object(std::vector<core::codec::ValueMember> members);

}  // namespace didiz::events::usage
