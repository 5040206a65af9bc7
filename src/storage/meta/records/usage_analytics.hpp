#pragma once
// Usage analytics tables: the download totals the analytics aggregator
// checkpoints and reloads at start, and named opaque state beside them (the
// distributed layer's apply state).
//
// `analytics_lifetime` keys (repository, resource, artifact) and
// `analytics_daily` keys (day, repository, resource, group, source) map to a
// (reads, bytes) pair; the daily key leads with the signed day, so retention
// drops one leading key range. `analytics` maps a text key to bytes the store
// keeps unread. Values are running totals, not increments: a checkpoint written
// twice leaves the same rows.
//
// The operations take a weak reference: once the process has closed the store
// they read nothing and write nothing, without an error, so a late checkpoint
// during shutdown is harmless.
//
// Thread-safety: each operation runs in one transaction of its own.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/codec/describe.hpp"
#include "storage/meta/store.hpp"

namespace didiz::storage::meta {

struct ArtifactUsageRow {
  std::string repository;
  std::string resource;
  std::string artifact;
  std::uint64_t reads = 0;
  std::uint64_t bytes = 0;
  friend bool operator==(const ArtifactUsageRow&, const ArtifactUsageRow&) = default;
};

struct DailyUsage {
  std::int64_t day = 0;  // whole days since 1970-01-01 UTC, rounded down
  std::string repository;
  std::string resource;
  std::string group;
  std::string source;
  std::uint64_t reads = 0;
  std::uint64_t bytes = 0;
  friend bool operator==(const DailyUsage&, const DailyUsage&) = default;
};

// The documents kept under "reads" and "daily_usage" in `analytics` by
// earlier checkpoints, read back at start.
struct ReadSnapshot {
  std::vector<ArtifactUsageRow> artifacts;
};
struct DailySnapshot {
  std::uint32_t schema = 0;
  std::vector<DailyUsage> buckets;
};

constexpr auto describe(core::codec::Tag<ArtifactUsageRow>) {
  using R = ArtifactUsageRow;
  namespace codec = core::codec;
  return codec::record<R>("ArtifactUsageRow", codec::field("repository", &R::repository),
                          codec::field("resource", &R::resource), codec::field("artifact", &R::artifact),
                          codec::field("reads", &R::reads), codec::field("bytes", &R::bytes));
}
constexpr auto describe(core::codec::Tag<DailyUsage>) {
  using R = DailyUsage;
  namespace codec = core::codec;
  return codec::record<R>("DailyUsage", codec::field("day", &R::day), codec::field("repository", &R::repository),
                          codec::field("resource", &R::resource), codec::field("group", &R::group),
                          codec::field("source", &R::source), codec::field("reads", &R::reads),
                          codec::field("bytes", &R::bytes));
}
constexpr auto describe(core::codec::Tag<ReadSnapshot>) {
  return core::codec::record<ReadSnapshot>("ReadSnapshot", core::codec::field("artifacts", &ReadSnapshot::artifacts));
}
constexpr auto describe(core::codec::Tag<DailySnapshot>) {
  return core::codec::record<DailySnapshot>("DailySnapshot", core::codec::field("schema", &DailySnapshot::schema),
                                            core::codec::field("buckets", &DailySnapshot::buckets));
}

// The day a Unix time falls on (floor division, so -1 is day -1).
constexpr std::int64_t usage_day(std::int64_t unix_seconds) {
  const std::int64_t q = unix_seconds / 86400;
  return (unix_seconds % 86400 < 0) ? q - 1 : q;
}

struct UsageAnalyticsSnapshot {
  std::vector<ArtifactUsageRow> lifetime;  // key order
  std::vector<DailyUsage> daily;           // key order: day first
  std::optional<std::string> legacy_reads;        // bytes under "reads"
  std::optional<std::string> legacy_daily_usage;  // bytes under "daily_usage"
};

struct UsageAnalyticsWrite {
  std::vector<ArtifactUsageRow> lifetime;
  std::optional<std::int64_t> cutoff_day;  // daily rows of earlier days are deleted
  std::vector<DailyUsage> daily;
  bool drop_legacy = false;  // remove "reads" and "daily_usage"
};

inline constexpr std::string_view kAnalyticsApplyState = "apply_state";

// Everything stored; an empty snapshot once the store is closed.
MetaResult<UsageAnalyticsSnapshot> load_usage_analytics(const MetaStore::Weak& store);
// One checkpoint, all or nothing: lifetime rows, retention, daily rows, legacy drop.
MetaStatus write_usage_analytics(const MetaStore::Weak& store, const UsageAnalyticsWrite& write);
MetaResult<std::optional<std::string>> read_analytics_state(const MetaStore::Weak& store, std::string_view key);
MetaStatus advance_analytics(const MetaStore::Weak& store, std::string_view key, std::string_view bytes);

}  // namespace didiz::storage::meta
