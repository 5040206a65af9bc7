#pragma once
// A concurrent in-memory cache bounded by total weight, with least-recently-
// used eviction and an optional time-to-live.
//
// Every entry has a weight (by default 1, so the budget counts entries; or the
// weigher's answer, e.g. key plus value bytes). Weights are 32-bit: a larger
// weight counts as 4,294,967,295. Inserting evicts the least recently used
// entries until the new one fits; an entry heavier than the whole budget is not
// kept, and the older entry for its key is dropped all the same (never stale). An entry expires `time_to_live` after it was
// inserted (or after its own per-entry lifetime); an expired entry is absent
// to every reader and is dropped when met or evicted. Reading an entry makes
// it the most recently used. Time comes from an injectable monotonic clock.
//
// Thread-safety: every method may be called from any thread; one mutex guards
// the whole cache (a lookup is a hash probe and a list splice). The weigher
// and get_or_insert_with's factory run under it: keep them cheap.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace didiz::core::cache {

using CacheClock = std::function<std::chrono::steady_clock::time_point()>;

inline constexpr std::uint64_t kMaxEntryWeight = 4'294'967'295ull;

struct CacheOptions {
  std::uint64_t max_weight = 0;  // the budget; 0 keeps nothing
  // Lifetime of an entry from its insertion; none: entries never expire.
  std::optional<std::chrono::steady_clock::duration> time_to_live;
  CacheClock clock = [] { return std::chrono::steady_clock::now(); };
};

template <class K, class V, class Hash = std::hash<K>, class Eq = std::equal_to<K>>
class WeightedCache {
 public:
  using Weigher = std::function<std::uint64_t(const K&, const V&)>;

  explicit WeightedCache(CacheOptions options, Weigher weigher = {})
      : options_(std::move(options)), weigher_(std::move(weigher)) {}

  // The live value under `key`, marked most recently used.
  std::optional<V> get(const K& key) {
    std::vector<Entry> dropped;
    std::lock_guard lock(mutex_);
    auto it = find_live_locked(key, dropped);
    if (it == index_.end()) return std::nullopt;
    touch_locked(it->second);
    return it->second->value;
  }

  bool contains(const K& key) {
    std::vector<Entry> dropped;
    std::lock_guard lock(mutex_);
    return find_live_locked(key, dropped) != index_.end();
  }

  // Stores `value` under `key`, replacing any entry for it, with the cache's
  // time-to-live or, when given, `ttl`.
  void insert(K key, V value, std::optional<std::chrono::steady_clock::duration> ttl = std::nullopt) {
    std::vector<Entry> dropped;
    std::lock_guard lock(mutex_);
    insert_locked(std::move(key), std::move(value), ttl, dropped);
  }

  // The live value under `key`, or `make()` stored and answered when absent.
  template <class Make>
  V get_or_insert_with(const K& key, Make&& make) {
    std::vector<Entry> dropped;
    std::lock_guard lock(mutex_);
    auto it = find_live_locked(key, dropped);
    if (it != index_.end()) {
      touch_locked(it->second);
      return it->second->value;
    }
    V value = std::forward<Make>(make)();
    insert_locked(key, value, std::nullopt, dropped);
    return value;
  }

  std::optional<V> remove(const K& key) {
    std::vector<Entry> dropped;
    std::lock_guard lock(mutex_);
    auto it = find_live_locked(key, dropped);
    if (it == index_.end()) return std::nullopt;
    std::optional<V> out(std::move(it->second->value));
    erase_locked(it, dropped);
    return out;
  }

  // Drops every entry at once: nothing inserted before this call is seen again.
  void invalidate_all() {
    std::list<Entry> dropped;
    std::lock_guard lock(mutex_);
    index_.clear();
    dropped.swap(lru_);
    weight_ = 0;
  }

  // Drops every entry for which `pred(key, value)` holds; answers how many.
  template <class Pred>
  std::size_t remove_if(Pred&& pred) {
    std::vector<Entry> dropped;
    std::lock_guard lock(mutex_);
    for (auto it = lru_.begin(); it != lru_.end();) {
      auto next = std::next(it);
      if (pred(std::as_const(it->key), std::as_const(it->value))) erase_locked(index_.find(it->key), dropped);
      it = next;
    }
    return dropped.size();
  }

  // Drops every expired entry now (readers never see them either way; this
  // returns their weight to the budget early).
  void purge_expired() {
    std::vector<Entry> dropped;
    std::lock_guard lock(mutex_);
    auto now = options_.clock();
    for (auto it = lru_.begin(); it != lru_.end();) {
      auto next = std::next(it);
      if (it->expires && *it->expires <= now) erase_locked(index_.find(it->key), dropped);
      it = next;
    }
  }

  std::size_t entry_count() const {
    std::lock_guard lock(mutex_);
    return index_.size();
  }
  std::uint64_t weighted_size() const {
    std::lock_guard lock(mutex_);
    return weight_;
  }
  std::uint64_t max_weight() const { return options_.max_weight; }

 private:
  struct Entry {
    K key;
    V value;
    std::uint64_t weight;
    std::optional<std::chrono::steady_clock::time_point> expires;
  };
  using Lru = std::list<Entry>;  // front: most recently used
  using Index = std::unordered_map<K, typename Lru::iterator, Hash, Eq>;

  // Evicted and replaced entries are moved into `dropped` and destroyed after
  // the lock is released: a value's destructor may take locks of its own.
  typename Index::iterator find_live_locked(const K& key, std::vector<Entry>& dropped) {
    auto it = index_.find(key);
    if (it == index_.end()) return it;
    const Entry& e = *it->second;
    if (e.expires && *e.expires <= options_.clock()) {
      erase_locked(it, dropped);
      return index_.end();
    }
    return it;
  }

  void touch_locked(typename Lru::iterator entry) { lru_.splice(lru_.begin(), lru_, entry); }

  void erase_locked(typename Index::iterator it, std::vector<Entry>& dropped) {
    auto entry = it->second;
    weight_ -= entry->weight;
    index_.erase(it);
    dropped.push_back(std::move(*entry));
    lru_.erase(entry);
  }

  void insert_locked(K key, V value, std::optional<std::chrono::steady_clock::duration> ttl,
                     std::vector<Entry>& dropped) {
    std::uint64_t weight = weigher_ ? std::min(weigher_(key, value), kMaxEntryWeight) : 1;
    if (auto old = index_.find(key); old != index_.end()) erase_locked(old, dropped);
    if (weight > options_.max_weight) return;
    while (weight_ + weight > options_.max_weight && !lru_.empty()) {
      erase_locked(index_.find(lru_.back().key), dropped);
    }
    std::optional<std::chrono::steady_clock::time_point> expires;
    if (auto life = ttl ? ttl : options_.time_to_live) expires = options_.clock() + *life;
    lru_.push_front(Entry{key, std::move(value), weight, expires});
    index_.emplace(std::move(key), lru_.begin());
    weight_ += weight;
  }

  const CacheOptions options_;
  const Weigher weigher_;
  mutable std::mutex mutex_;
  Lru lru_;
  Index index_;
  std::uint64_t weight_ = 0;
};

}  // namespace didiz::core::cache
