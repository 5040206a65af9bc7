#include "events/usage/read_model.hpp"

#include <mutex>
#include <shared_mutex>

namespace didiz::events::usage {

namespace codec = core::codec;

std::unordered_map<std::string, UsageCounters> read_usage_metrics(const UsageMetrics& metrics) {
  const SharedTree& shared = metrics.tree();
  std::shared_lock lock(shared.lock);
  std::unordered_map<std::string, UsageCounters> out;
  out.reserve(shared.tree.size());
  for (const auto& [name, node] : shared.tree) out.emplace(name, node.counters);
  return out;
}

namespace {

codec::Value artifact_json(const ArtifactUsageCounts& a) {
  std::vector<codec::ValueMember> eco;
  for (const auto& [label, n] : a.ecosystem) eco.emplace_back(label, codec::Value::unsigned_integer(n));
  return codec::Value::object({{"bytes", codec::Value::unsigned_integer(a.bytes)},
                               {"ecosystem", codec::Value::object(std::move(eco))},
                               {"reads", codec::Value::unsigned_integer(a.reads)}});
}

}  // namespace

codec::Value usage_snapshot_json(const UsageMetrics& metrics, std::optional<std::string_view> repository,
                                 std::optional<std::string_view> resource) {
  const SharedTree& shared = metrics.tree();
  std::shared_lock lock(shared.lock);
  if (!repository) {
    std::vector<codec::ValueMember> members;
    members.reserve(shared.tree.size());
    for (const auto& [name, node] : shared.tree) members.emplace_back(name, usage_counters_json(node.counters));
    return sorted_object(std::move(members));
  }
  auto repo = shared.tree.find(std::string(*repository));
  if (repo == shared.tree.end()) return codec::Value::object();
  if (!resource) {
    std::vector<codec::ValueMember> resources;
    for (const auto& [name, node] : repo->second.resources) {
      resources.emplace_back(name, usage_counters_json(node.counters));
    }
    return codec::Value::object({{"resources", sorted_object(std::move(resources))},
                                 {"totals", usage_counters_json(repo->second.counters)}});
  }
  auto res = repo->second.resources.find(std::string(*resource));
  if (res == repo->second.resources.end()) return codec::Value::object();
  std::vector<codec::ValueMember> artifacts;
  for (const auto& [name, counts] : res->second.artifacts) artifacts.emplace_back(name, artifact_json(counts));
  return codec::Value::object({{"artifacts", sorted_object(std::move(artifacts))},
                               {"totals", usage_counters_json(res->second.counters)}});
}

std::vector<DailyUsageBatch> export_completed_daily_usage(const UsageMetrics& metrics, std::string_view producer,
                                                          std::uint64_t epoch, std::int64_t after_day) {
  const std::int64_t today = usage_day(metrics.clock().now_unix());
  std::vector<DailyUsage> rows;
  {
    const SharedDaily& shared = metrics.daily();
    std::shared_lock lock(shared.lock);
    rows.reserve(shared.buckets.size());
    for (const auto& [key, counts] : shared.buckets) {
      rows.push_back({key.day, key.repository, key.resource, key.group, key.source, counts.reads, counts.bytes});
    }
  }
  std::vector<DailyUsageBatch> out;
  for (DailyUsage& row : rows) {
    if (row.day < 0 || row.day <= after_day || row.day >= today) continue;
    if (out.empty() || out.back().day != row.day) out.push_back({std::string(producer), epoch, row.day, {}});
    out.back().rows.push_back(std::move(row));
  }
  return out;
}

}  // namespace didiz::events::usage
