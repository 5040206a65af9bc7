#include "index/fetch_gates.hpp"

namespace didiz::index {

ResourceFetchGates::ResourceFetchGates() : map_(std::make_shared<Map>()) {}

FetchGateGuard acquire_resource_fetch_gate(const ResourceFetchGates& gates, std::string_view key) {
  auto shared_key = std::make_shared<const std::string>(key);
  bool joined = false;
  auto gate = gates.map_->update_or_insert_with(
      *shared_key, [] { return std::make_shared<FetchGate>(); },
      [&](const std::shared_ptr<FetchGate>& existing) {
        existing->holders.fetch_add(1, std::memory_order_acq_rel);
        joined = true;
      });
  if (joined) {
    // Outside the shard lock: waking watchers may run their handlers.
    gate->version.fetch_add(1, std::memory_order_acq_rel);
    gate->notifier.notify_waiters();
  }
  return FetchGateGuard(gates.map_, std::move(shared_key), std::move(gate));
}

FetchGateGuard::~FetchGateGuard() {
  if (!gate_) return;  // moved from
  bool matched = false;
  map_->remove_if(*key_, [&](const std::shared_ptr<FetchGate>& entry) {
    if (entry != gate_) return false;
    matched = true;
    return gate_->holders.fetch_sub(1, std::memory_order_acq_rel) == 1;
  });
  // The entry is gone or holds a newer gate: release our holder only.
  if (!matched) gate_->holders.fetch_sub(1, std::memory_order_acq_rel);
}

boost::asio::awaitable<core::async::SemaphorePermit> index_serving_guard(const FetchGateGuard& guard) {
  // Keep the gate alive across the wait; the permit owns the lock's state.
  std::shared_ptr<FetchGate> gate = guard.gate();
  co_return co_await gate->lock.lock();
}

std::optional<core::async::SemaphorePermit> try_index_serving_guard(const FetchGateGuard& guard) {
  return guard.gate()->lock.try_lock();
}

void release_resource_fetch_gate(const ResourceFetchGates& gates, std::string_view key) {
  gates.map_->remove_if(std::string(key), [](const std::shared_ptr<FetchGate>& gate) {
    return gate->holders.load(std::memory_order_acquire) == 1;
  });
}

}  // namespace didiz::index
