#pragma once
// A concurrent hash map split into independently locked shards.
//
// Each key lives in one shard chosen from its (re-mixed) hash; an operation
// locks only that shard, readers shared and writers exclusive. Values are
// copied out, so V is usually small or a shared pointer. Callbacks given to
// get_or_insert_with() and remove_if() run under the shard's lock: keep them
// short and never let them touch the same map.
//
// Thread-safety: every method may be called from any thread.

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace didiz::core::cache {

// Four shards per processor, rounded up to a power of two.
inline std::size_t default_shard_count() {
  std::size_t cpus = std::max<std::size_t>(1, std::thread::hardware_concurrency());
  return std::bit_ceil(cpus * 4);
}

template <class K, class V, class Hash = std::hash<K>, class Eq = std::equal_to<K>>
class ShardedMap {
 public:
  // REQUIRES: shards > 0; it is rounded up to a power of two.
  explicit ShardedMap(std::size_t shards = default_shard_count())
      : shards_(std::bit_ceil(std::max<std::size_t>(1, shards))),
        shift_(64 - std::countr_zero(static_cast<std::uint64_t>(shards_.size()))) {}

  std::optional<V> get(const K& key) const {
    const Shard& s = shard_for(key);
    std::shared_lock lock(s.mutex);
    auto it = s.map.find(key);
    if (it == s.map.end()) return std::nullopt;
    return it->second;
  }

  bool contains(const K& key) const {
    const Shard& s = shard_for(key);
    std::shared_lock lock(s.mutex);
    return s.map.contains(key);
  }

  // Stores `value` under `key`; answers the value it replaced, if any.
  std::optional<V> insert(K key, V value) {
    Shard& s = shard_for(key);
    std::unique_lock lock(s.mutex);
    auto [it, inserted] = s.map.try_emplace(std::move(key), std::move(value));
    if (inserted) return std::nullopt;
    std::optional<V> old(std::move(it->second));
    it->second = std::move(value);
    return old;
  }

  // The value under `key`, created by `make()` when absent; concurrent callers
  // for one key all get the same stored value.
  template <class Make>
  V get_or_insert_with(const K& key, Make&& make) {
    Shard& s = shard_for(key);
    {
      std::shared_lock lock(s.mutex);
      auto it = s.map.find(key);
      if (it != s.map.end()) return it->second;
    }
    std::unique_lock lock(s.mutex);
    auto it = s.map.find(key);
    if (it == s.map.end()) it = s.map.emplace(key, std::forward<Make>(make)()).first;
    return it->second;
  }

  // Under the shard's write lock: calls `on_present(value)` when `key` is
  // present, else stores `make()`; answers the stored value. Both callbacks
  // run under the lock, so an update is atomic with the lookup.
  template <class Make, class OnPresent>
  V update_or_insert_with(const K& key, Make&& make, OnPresent&& on_present) {
    Shard& s = shard_for(key);
    std::unique_lock lock(s.mutex);
    auto it = s.map.find(key);
    if (it == s.map.end()) return s.map.emplace(key, std::forward<Make>(make)()).first->second;
    std::forward<OnPresent>(on_present)(it->second);
    return it->second;
  }

  std::optional<V> remove(const K& key) {
    Shard& s = shard_for(key);
    std::optional<V> out;
    std::unique_lock lock(s.mutex);
    auto it = s.map.find(key);
    if (it == s.map.end()) return std::nullopt;
    out.emplace(std::move(it->second));
    s.map.erase(it);
    return out;
  }

  // Removes the entry when `pred(value)` holds, atomically with the test;
  // answers whether it removed one.
  template <class Pred>
  bool remove_if(const K& key, Pred&& pred) {
    Shard& s = shard_for(key);
    std::optional<V> removed;  // destroyed after the lock is released
    std::unique_lock lock(s.mutex);
    auto it = s.map.find(key);
    if (it == s.map.end() || !pred(std::as_const(it->second))) return false;
    removed.emplace(std::move(it->second));
    s.map.erase(it);
    return true;
  }

  // Calls `visit(key, value)` for every entry, one shard at a time; entries
  // changed meanwhile in other shards may or may not be seen.
  template <class Visit>
  void for_each(Visit&& visit) const {
    for (const Shard& s : shards_) {
      std::shared_lock lock(s.mutex);
      for (const auto& [k, v] : s.map) visit(k, v);
    }
  }

  std::size_t size() const {
    std::size_t n = 0;
    for (const Shard& s : shards_) {
      std::shared_lock lock(s.mutex);
      n += s.map.size();
    }
    return n;
  }

  void clear() {
    for (Shard& s : shards_) {
      std::unordered_map<K, V, Hash, Eq> dropped;
      std::unique_lock lock(s.mutex);
      dropped.swap(s.map);
    }
  }

  std::size_t shard_count() const { return shards_.size(); }

 private:
  struct alignas(64) Shard {
    mutable std::shared_mutex mutex;
    std::unordered_map<K, V, Hash, Eq> map;
  };

  // std::hash of integers is the identity; mixing spreads keys that share
  // their low bits over all shards.
  std::size_t index_for(const K& key) const {
    if (shards_.size() == 1) return 0;
    std::uint64_t h = static_cast<std::uint64_t>(Hash{}(key)) * 0x9E3779B97F4A7C15ull;
    return static_cast<std::size_t>(h >> shift_);
  }
  Shard& shard_for(const K& key) { return shards_[index_for(key)]; }
  const Shard& shard_for(const K& key) const { return shards_[index_for(key)]; }

  std::vector<Shard> shards_;
  int shift_;
};

}  // namespace didiz::core::cache
