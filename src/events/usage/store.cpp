#include "events/usage/store.hpp"

namespace didiz::events::usage {

namespace meta = storage::meta;

namespace {

class MetaUsageStore final : public UsageStore {
 public:
  explicit MetaUsageStore(meta::MetaStore::Weak store) : store_(std::move(store)) {}

  meta::MetaResult<StoredUsage> load() override { return meta::load_usage_analytics(store_); }

  meta::MetaStatus persist(const UsageBatch& batch) override {
    meta::UsageAnalyticsWrite write;
    write.lifetime = batch.lifetime;
    write.cutoff_day = batch.prune_before;
    write.daily = batch.daily;
    write.drop_legacy = batch.remove_legacy;
    return meta::write_usage_analytics(store_, write);
  }

 private:
  meta::MetaStore::Weak store_;
};

}  // namespace

std::shared_ptr<UsageStore> meta_usage_store(meta::MetaStore::Weak store) {
  return std::make_shared<MetaUsageStore>(std::move(store));
}

}  // namespace didiz::events::usage
