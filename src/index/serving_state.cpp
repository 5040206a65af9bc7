#include "index/serving_state.hpp"

#include <algorithm>
#include <bit>
#include <chrono>
#include <limits>

namespace didiz::index {
namespace {

// Each page shard keeps at least this much budget, so one large page still
// fits its shard; small caches use a single shard.
constexpr std::uint64_t kMinShardBytes = 4ull << 20;
constexpr std::size_t kMaxPageShards = 32;

std::uint64_t saturate32(std::uint64_t n) { return std::min<std::uint64_t>(n, core::cache::kMaxEntryWeight); }

core::cache::CacheClock steady_from(const UnixClock& clock) {
  // The caches measure lifetimes on the same clock as the expiries.
  return [clock] { return std::chrono::steady_clock::time_point(std::chrono::seconds(clock())); };
}

}  // namespace

IndexServingState::IndexServingState(std::uint64_t hot_cache_bytes, std::int64_t cache_ttl_secs, UnixClock clock)
    : clock_(std::move(clock)),
      tickets_(std::make_unique<ResourceTicketCache>()),
      last_purge_(std::numeric_limits<std::int64_t>::min()) {
  const std::size_t shards = std::bit_floor(
      std::clamp<std::uint64_t>(hot_cache_bytes / kMinShardBytes, 1, kMaxPageShards));
  core::cache::CacheOptions page_options;
  page_options.max_weight = hot_cache_bytes / shards;
  page_options.time_to_live = std::chrono::seconds(std::max<std::int64_t>(cache_ttl_secs, 1));
  page_options.clock = steady_from(clock_);
  for (std::size_t i = 0; i < shards; ++i) {
    pages_.push_back(std::make_unique<PageCache>(
        page_options, [](const std::string& k, const CachedPage& p) {
          return saturate32(k.size() + (p.body ? p.body->size() : 0));
        }));
  }
  core::cache::CacheOptions mark_options;
  mark_options.max_weight = kMarkBudget;
  mark_options.clock = steady_from(clock_);
  marks_ = std::make_unique<MarkCache>(mark_options, [](const std::string& k, const std::int64_t&) {
    return saturate32(k.size() + kMarkOverhead);
  });
}

IndexServingState::PageCache& IndexServingState::shard_for(const std::string& key) const {
  if (pages_.size() == 1) return *pages_[0];
  const std::uint64_t h = static_cast<std::uint64_t>(std::hash<std::string>{}(key)) * 0x9E3779B97F4A7C15ull;
  return *pages_[h >> (64 - std::countr_zero(pages_.size()))];
}

std::optional<CachedPage> IndexServingState::cached_page(const std::string& key) const {
  auto page = shard_for(key).get(key);
  if (!page || now_unix() >= page->expires_at_unix) return std::nullopt;
  return page;
}

void IndexServingState::insert_page(std::string key, CachedPage page) const {
  PageCache& shard = shard_for(key);
  shard.insert(std::move(key), std::move(page));
}

void IndexServingState::mark_recent_event(std::string_view key) const {
  const std::int64_t now = now_unix();
  if (key.size() + kMarkOverhead <= kMarkBudget) marks_->insert(std::string(key), now + kRecentEventSecs);
  purge_expired_marks(now);
}

bool IndexServingState::has_recent_event(std::string_view key) const {
  const std::string k(key);
  auto expiry = marks_->get(k);
  if (!expiry) return false;
  if (now_unix() < *expiry) return true;
  marks_->remove(k);
  return false;
}

void IndexServingState::purge_expired_marks(std::int64_t t) const {
  // A purge scans every mark: run it at most once per second of the clock.
  // Readers compare expiries themselves, so a late purge never shows a stale
  // mark.
  std::int64_t last = last_purge_.load(std::memory_order_relaxed);
  if (t <= last || !last_purge_.compare_exchange_strong(last, t, std::memory_order_relaxed)) return;
  marks_->remove_if([t](const std::string&, const std::int64_t& expiry) { return expiry <= t; });
}

void IndexServingState::reset_serving_caches() const {
  for (const auto& shard : pages_) shard->invalidate_all();
  marks_->invalidate_all();
  tickets_->clear();
}

}  // namespace didiz::index
