#pragma once
// The usage store: how the aggregator loads and persists the durable part of
// the usage state, a thin interface over the analytics tables of the
// metadata store.
//
// The metadata-store implementation holds the store weakly: the aggregator
// never keeps it open, and once the store has been released a load answers
// nothing stored and a persist succeeds without writing.
//
// Thread-safety: implementations are called by one thread at a time.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "storage/meta/records/usage_analytics.hpp"
#include "storage/meta/store.hpp"

namespace didiz::events::usage {

using StoredUsage = storage::meta::UsageAnalyticsSnapshot;

// One write: rows replace the stored totals of their keys, daily rows of days
// before `prune_before` are removed first, and the legacy documents go when
// `remove_legacy` is set. All or nothing.
struct UsageBatch {
  std::optional<std::int64_t> prune_before;
  std::vector<storage::meta::ArtifactUsageRow> lifetime;
  std::vector<storage::meta::DailyUsage> daily;
  bool remove_legacy = false;
};

class UsageStore {
 public:
  virtual ~UsageStore() = default;
  // Every stored row (key order) and the legacy documents when present.
  virtual storage::meta::MetaResult<StoredUsage> load() = 0;
  // Writes one batch in one write transaction; "metadata store is read-only"
  // on a read-only handle.
  virtual storage::meta::MetaStatus persist(const UsageBatch& batch) = 0;
};

// The store over the metadata store's analytics tables, holding it weakly.
std::shared_ptr<UsageStore> meta_usage_store(storage::meta::MetaStore::Weak store);

}  // namespace didiz::events::usage
