#pragma once
// Single-flight read-through fetches: every request that needs the same
// missing resource shares one gate; one of them fetches and stores under the
// gate's lock while the others wait in arrival order, and the gate leaves the
// map with its last holder.
//
// Use: acquire_resource_fetch_gate(), then index_serving_guard() (or
// try_index_serving_guard() for a background refresh that gives up when a
// fetch is in flight), fetch and store, release_resource_fetch_gate(), then
// drop the lock guard and the gate guard.
//
// Holding a FetchGateGuard does not hold the gate's lock. The lock guard is
// an owned permit of the gate's lock: it stays valid after the gate guard is
// gone. No shard lock is ever held while waiting for a gate's lock; a waiter
// cancelled while queued (a client that disconnected) leaves the queue
// holding nothing.
//
// Thread-safety: ResourceFetchGates is a cheap shared handle usable from any
// thread; a guard is owned by one task at a time.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "core/async/notify.hpp"
#include "core/async/semaphore.hpp"
#include "core/cache/sharded_map.hpp"

namespace didiz::index {

struct FetchGate {
  core::async::AsyncMutex lock{"resource fetch gate"};
  // Published to whenever another request joins the gate.
  core::async::Notify notifier;
  std::atomic<std::uint64_t> version{0};
  std::atomic<std::uint64_t> field{0};
  std::atomic<std::uint64_t> holders{1};
};

class FetchGateGuard;

class ResourceFetchGates {
 public:
  ResourceFetchGates();

  // Gates currently in the map (for tests and diagnostics).
  std::size_t size() const { return map_->size(); }

 private:
  friend class FetchGateGuard;
  friend FetchGateGuard acquire_resource_fetch_gate(const ResourceFetchGates& gates, std::string_view key);
  friend void release_resource_fetch_gate(const ResourceFetchGates& gates, std::string_view key);
  using Map = core::cache::ShardedMap<std::string, std::shared_ptr<FetchGate>>;
  std::shared_ptr<Map> map_;
};

// One holder of a gate; dropping it releases the holder and removes the map
// entry with the last holder, but only while the entry still holds this
// guard's gate (a retired gate never touches its successor).
class FetchGateGuard {
 public:
  FetchGateGuard(FetchGateGuard&& other) noexcept = default;
  FetchGateGuard& operator=(FetchGateGuard&&) = delete;
  FetchGateGuard(const FetchGateGuard&) = delete;
  FetchGateGuard& operator=(const FetchGateGuard&) = delete;
  ~FetchGateGuard();

  const std::shared_ptr<FetchGate>& gate() const { return gate_; }
  const std::string& key() const { return *key_; }

 private:
  friend FetchGateGuard acquire_resource_fetch_gate(const ResourceFetchGates& gates, std::string_view key);
  FetchGateGuard(std::shared_ptr<ResourceFetchGates::Map> map, std::shared_ptr<const std::string> key,
                 std::shared_ptr<FetchGate> gate)
      : map_(std::move(map)), key_(std::move(key)), gate_(std::move(gate)) {}
  std::shared_ptr<ResourceFetchGates::Map> map_;
  std::shared_ptr<const std::string> key_;
  std::shared_ptr<FetchGate> gate_;
};

// Joins (or creates) the gate of `key`; never waits on the gate's lock.
FetchGateGuard acquire_resource_fetch_gate(const ResourceFetchGates& gates, std::string_view key);
// Waits in arrival order for the gate's lock; throws operation_aborted when
// the awaiting coroutine is cancelled (holding nothing).
boost::asio::awaitable<core::async::SemaphorePermit> index_serving_guard(const FetchGateGuard& guard);
// The gate's lock when it is free at once, else none.
std::optional<core::async::SemaphorePermit> try_index_serving_guard(const FetchGateGuard& guard);
// Retires the key's gate when exactly one holder remains, so later requests
// start a fresh gate.
void release_resource_fetch_gate(const ResourceFetchGates& gates, std::string_view key);

}  // namespace didiz::index
