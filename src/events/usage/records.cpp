#include "events/usage/records.hpp"

#include <algorithm>

#include "core/codec/codec.hpp"


namespace didiz::events::usage {

namespace codec = core::codec;

namespace {

using storage::meta::DailySnapshot;
using storage::meta::ReadSnapshot;

codec::Value count(std::uint64_t v) { return codec::Value::unsigned_integer(v); }

codec::Value count_map(const std::map<std::string, std::uint64_t>& m) {
  std::vector<codec::ValueMember> members;
  members.reserve(m.size());
  for (const auto& [label, n] : m) members.emplace_back(label, count(n));  // std::map: already byte order
  return codec::Value::object(std::move(members));
}

}  // namespace

codec::Value sorted_object(std::vector<codec::ValueMember> members) {
  std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return codec::Value::object(std::move(members));
}

codec::Value usage_counters_json(const UsageCounters& c) {
  return codec::Value::object({
      {"base", codec::Value::object({{"bytes", count(c.bytes)},
                                     {"pages", count(c.pages)},
                                     {"reads", count(c.reads)},
                                     {"rejected", count(c.rejected)}})},
      {"cached", codec::Value::object({{"changed", count(c.changed)},
                                       {"refreshes", count(c.refreshes)},
                                       {"stale_served", count(c.stale_served)},
                                       {"upstream_errors", count(c.upstream_errors)}})},
      {"ecosystem", count_map(c.ecosystem)},
      {"hosted", codec::Value::object({{"writes", count(c.writes)}})},
  });
}

std::vector<ArtifactUsageRow> artifact_usage_rows(const UsageTree& tree) {
  std::vector<ArtifactUsageRow> rows;
  for (const auto& [repository, repo] : tree) {
    for (const auto& [resource, res] : repo.resources) {
      for (const auto& [artifact, counts] : res.artifacts) {
        rows.push_back({repository, resource, artifact, counts.reads, counts.bytes});
      }
    }
  }
  return rows;
}

std::optional<DailyUsage> daily_usage_row(const DailyBuckets& daily, const DailyUsageKey& key) {
  auto it = daily.find(key);
  if (it == daily.end()) return std::nullopt;
  return DailyUsage{key.day, key.repository, key.resource, key.group, key.source, it->second.reads, it->second.bytes};
}

void add_lifetime_row(UsageTree& tree, const ArtifactUsageRow& row) {
  RepositoryUsageNode& repo = tree[row.repository];
  ResourceUsageNode& res = repo.resources[row.resource];
  ArtifactUsageCounts& art = res.artifacts[row.artifact];
  for (UsageCounters* c : {&repo.counters, &res.counters}) {
    c->reads += row.reads;
    c->bytes += row.bytes;
  }
  art.reads += row.reads;
  art.bytes += row.bytes;
}

void add_daily_row(DailyBuckets& daily, const DailyUsage& row) {
  DailyCounts& c = daily[DailyUsageKey{row.day, row.repository, row.resource, row.group, row.source}];
  c.reads += row.reads;
  c.bytes += row.bytes;
}

MetricsResult<std::vector<ArtifactUsageRow>> decode_read_snapshot(std::string_view bytes) {
  auto doc = codec::read_json<ReadSnapshot>(bytes);
  if (!doc) return std::unexpected(MetricsError(MetricsErrorKind::kInvalidSnapshot,
                                                "invalid metrics snapshot: " + doc.error().display()));
  return std::move(doc->artifacts);
}

MetricsResult<std::vector<DailyUsage>> decode_daily_snapshot(std::string_view bytes) {
  auto doc = codec::read_json<DailySnapshot>(bytes);
  if (!doc) return std::unexpected(MetricsError(MetricsErrorKind::kInvalidDailySnapshot,
                                                "invalid daily metrics snapshot: " + doc.error().display()));
  if (doc->schema != 1) {
    return std::unexpected(MetricsError(MetricsErrorKind::kUnsupportedDailySchema,
                                        "unsupported daily metrics schema " + std::to_string(doc->schema)));
  }
  return std::move(doc->buckets);
}

}  // namespace didiz::events::usage
