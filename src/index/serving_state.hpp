#pragma once
// The shared read-side state of the ecosystem adapters' serving paths: the
// page cache, the thirty-second recent-event marks, the fetch gates and the
// resource tickets. Built once with the serving state; nothing is persisted.
//
// Page cache: ticketed key -> CachedPage, bounded by `hot_cache_bytes`
// (key plus body bytes) and by a time to live of `cache_ttl_secs` (at least
// one second) from insertion; a page also answers only before its own
// expiry. It is split into independently locked shards, since every cached
// page hit goes through it.
//
// Marks: key -> expiry (now + 30), weighed key + 160 within 8 MiB; a mark
// answers while now is before its expiry, and expired marks are purged as
// marks are set.
//
// Every time here is whole Unix seconds from one injectable clock (the
// serving state's), so tests move time instead of waiting for it.
//
// Thread-safety: every method may be called from any thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/cache/weighted_cache.hpp"
#include "index/fetch_gates.hpp"
#include "index/ticket_cache.hpp"

namespace didiz::index {

using UnixClock = std::function<std::int64_t()>;

inline constexpr std::int64_t kRecentEventSecs = 30;
inline constexpr std::uint64_t kMarkBudget = 8'388'608;
inline constexpr std::uint64_t kMarkOverhead = 160;

struct CachedPage {
  std::shared_ptr<const std::string> body;
  std::int64_t expires_at_unix = 0;
  // Stored beside the body for the page paths; not interpreted here.
  std::int64_t first = 0;
  std::int64_t second = 0;
};

class IndexServingState {
 public:
  // REQUIRES: cache_ttl_secs >= 0 (configuration validation refuses less).
  IndexServingState(std::uint64_t hot_cache_bytes, std::int64_t cache_ttl_secs, UnixClock clock);

  // ---- page cache ----
  // The page under `key` when present and now is before its expiry.
  std::optional<CachedPage> cached_page(const std::string& key) const;
  // Stores `page` under `key`, replacing any entry.
  void insert_page(std::string key, CachedPage page) const;

  // ---- recent-event marks ----
  void mark_recent_event(std::string_view key) const;
  bool has_recent_event(std::string_view key) const;
  // Removes every mark whose expiry is at most `t`.
  void purge_expired_marks(std::int64_t t) const;

  // Invalidates every page and mark and empties the ticket map; the next
  // ticket keeps rising.
  void reset_serving_caches() const;

  ResourceFetchGates& fetch_gates() { return gates_; }
  const ResourceFetchGates& fetch_gates() const { return gates_; }
  ResourceTicketCache& tickets() const { return *tickets_; }
  std::int64_t now_unix() const { return clock_(); }
  std::size_t page_shard_count() const { return pages_.size(); }

 private:
  using PageCache = core::cache::WeightedCache<std::string, CachedPage>;
  using MarkCache = core::cache::WeightedCache<std::string, std::int64_t>;
  PageCache& shard_for(const std::string& key) const;

  UnixClock clock_;
  std::vector<std::unique_ptr<PageCache>> pages_;
  std::unique_ptr<MarkCache> marks_;
  ResourceFetchGates gates_;
  std::unique_ptr<ResourceTicketCache> tickets_;
  mutable std::atomic<std::int64_t> last_purge_;
};

}  // namespace didiz::index
