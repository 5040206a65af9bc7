#include "storage/meta/records/usage_analytics.hpp"

#include "core/try.hpp"
#include "storage/meta/content/stored_json.hpp"
#include "storage/meta/key_encoding.hpp"
#include "storage/meta/tables.hpp"

namespace didiz::storage::meta {

namespace {

constexpr std::string_view kLegacyReads = "reads";
constexpr std::string_view kLegacyDailyUsage = "daily_usage";

std::string lifetime_key(const ArtifactUsageRow& row) {
  return encode_text_tuple({row.repository, row.resource, row.artifact});
}

// The signed day leads (sign bit flipped, big-endian), so older days sort first
// and retention is one key range.
std::string daily_key(std::int64_t day, std::string_view repository, std::string_view resource,
                      std::string_view group, std::string_view source) {
  return encode_i64(day) + encode_text_tuple({repository, resource, group, source});
}

MetaError malformed(std::string_view table) {
  return MetaError::storage("malformed row in " + std::string(table));
}

MetaStatus scan_lifetime(const Table& table, std::vector<ArtifactUsageRow>& out) {
  bool damaged = false;
  auto walked = table.range(std::nullopt, std::nullopt, false, [&](std::string_view k, std::string_view v) {
    auto parts = decode_text_tuple(k);
    auto pair = decode_u64_pair(v);
    if (!parts || parts->size() != 3 || !pair) {
      damaged = true;
      return false;
    }
    out.push_back({std::move((*parts)[0]), std::move((*parts)[1]), std::move((*parts)[2]), pair->first, pair->second});
    return true;
  });
  if (!walked) return walked;
  if (damaged) return std::unexpected(malformed(tables::kAnalyticsLifetime.name));
  return {};
}

MetaStatus scan_daily(const Table& table, std::vector<DailyUsage>& out) {
  bool damaged = false;
  auto walked = table.range(std::nullopt, std::nullopt, false, [&](std::string_view k, std::string_view v) {
    auto day = k.size() >= 8 ? decode_i64(k.substr(0, 8)) : std::nullopt;
    auto parts = k.size() >= 8 ? decode_text_tuple(k.substr(8)) : std::nullopt;
    auto pair = decode_u64_pair(v);
    if (!day || !parts || parts->size() != 4 || !pair) {
      damaged = true;
      return false;
    }
    auto& p = *parts;
    out.push_back({*day, std::move(p[0]), std::move(p[1]), std::move(p[2]), std::move(p[3]), pair->first,
                   pair->second});
    return true;
  });
  if (!walked) return walked;
  if (damaged) return std::unexpected(malformed(tables::kAnalyticsDaily.name));
  return {};
}

}  // namespace

MetaResult<UsageAnalyticsSnapshot> load_usage_analytics(const MetaStore::Weak& weak) {
  UsageAnalyticsSnapshot snapshot;
  auto store = weak.lock();
  if (!store) return snapshot;
  auto txn = DIDIZ_TRY(store->begin_read());
  auto lifetime = DIDIZ_TRY(txn.open_table(tables::kAnalyticsLifetime));
  if (lifetime) {
    DIDIZ_TRY_VOID(scan_lifetime(*lifetime, snapshot.lifetime));
  }
  auto daily = DIDIZ_TRY(txn.open_table(tables::kAnalyticsDaily));
  if (daily) {
    DIDIZ_TRY_VOID(scan_daily(*daily, snapshot.daily));
  }
  auto named = DIDIZ_TRY(txn.open_table(tables::kAnalytics));
  if (named) {
    auto reads = DIDIZ_TRY(named->get(kLegacyReads));
    auto days = DIDIZ_TRY(named->get(kLegacyDailyUsage));
    snapshot.legacy_reads = std::move(reads);
    snapshot.legacy_daily_usage = std::move(days);
  }
  return snapshot;
}

MetaStatus write_usage_analytics(const MetaStore::Weak& weak, const UsageAnalyticsWrite& write) {
  auto store = weak.lock();
  if (!store) return {};
  if (auto r = content::refuse_read_only(*store); !r) return r;
  auto txn = DIDIZ_TRY(store->begin_write());
  auto lifetime = DIDIZ_TRY(txn.open_write_table(tables::kAnalyticsLifetime));
  for (const auto& row : write.lifetime) {
    if (auto s = lifetime.insert(lifetime_key(row), encode_u64_pair(row.reads, row.bytes)); !s) return s;
  }
  auto daily = DIDIZ_TRY(txn.open_write_table(tables::kAnalyticsDaily));
  if (write.cutoff_day) {
    // Everything below the smallest key of the cutoff day: that day, all texts empty.
    const Table::Bound upper{daily_key(*write.cutoff_day, "", "", "", ""), false};
    std::vector<std::string> expired;
    auto walked = daily.range(std::nullopt, upper, false, [&](std::string_view k, std::string_view) {
      expired.emplace_back(k);
      return true;
    });
    if (!walked) return walked;
    for (const auto& key : expired) {
      DIDIZ_TRY_VOID(daily.remove(key));
    }
  }
  for (const auto& row : write.daily) {
    const auto key = daily_key(row.day, row.repository, row.resource, row.group, row.source);
    if (auto s = daily.insert(key, encode_u64_pair(row.reads, row.bytes)); !s) return s;
  }
  if (write.drop_legacy) {
    auto named = DIDIZ_TRY(txn.open_write_table(tables::kAnalytics));
    for (auto key : {kLegacyReads, kLegacyDailyUsage}) {
      DIDIZ_TRY_VOID(named.remove(key));
    }
  }
  return txn.commit();
}

MetaResult<std::optional<std::string>> read_analytics_state(const MetaStore::Weak& weak, std::string_view key) {
  auto store = weak.lock();
  if (!store) return std::nullopt;
  auto txn = DIDIZ_TRY(store->begin_read());
  auto named = DIDIZ_TRY(txn.open_table(tables::kAnalytics));
  if (!named) return std::nullopt;
  return named->get(key);
}

MetaStatus advance_analytics(const MetaStore::Weak& weak, std::string_view key, std::string_view bytes) {
  auto store = weak.lock();
  if (!store) return {};
  if (auto r = content::refuse_read_only(*store); !r) return r;
  auto txn = DIDIZ_TRY(store->begin_write());
  auto named = DIDIZ_TRY(txn.open_write_table(tables::kAnalytics));
  if (auto s = named.insert(key, bytes); !s) return s;
  return txn.commit();
}

}  // namespace didiz::storage::meta
