#pragma once
// What the webhook delivery needs of the serving node, kept small so the
// delivery lies below the serving state: the queue in the metadata store, the
// clock, whether the node is read-only, the webhook runtime, and the blocking
// pool (with its bound) on which every store call runs, since a store
// transaction may wait on the database lock and must not stall an I/O thread.
//
// WebhookQueue is the queue's store operations behind a small interface; the
// metadata-store implementation calls the queue functions of
// storage/meta/records/webhook_queue.hpp, and tests can wrap it to make one
// operation fail.
//
// Thread-safety: the context is immutable and shared; WebhookQueue
// implementations are called from blocking-pool threads, one call at a time
// per operation but possibly several operations at once.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "core/async/blocking_pool.hpp"
#include "core/async/semaphore.hpp"
#include "events/usage/clock.hpp"
#include "events/webhook/runtime.hpp"
#include "storage/meta/records/webhook_queue.hpp"
#include "storage/meta/store.hpp"

namespace didiz::events::webhook {

class WebhookQueue {
 public:
  virtual ~WebhookQueue() = default;
  // Moves one queued delivery into the delivery tables; false when none is queued.
  virtual storage::meta::MetaResult<bool> promote() = 0;
  // Due deliveries, at most `limit`, one per target, none for `busy` targets.
  virtual storage::meta::MetaResult<std::vector<storage::meta::WebhookDeliveryRecord>> claim(
      std::int64_t now, std::size_t limit, const storage::meta::WebhookTargetKeys& busy) = 0;
  // The earliest due time, if any.
  virtual storage::meta::MetaResult<std::optional<std::int64_t>> next_due() = 0;
  // Records one attempt's outcome (and logs it).
  virtual storage::meta::MetaStatus settle(const storage::meta::WebhookDeliveryOutcome& outcome) = 0;
};

// The queue of `store`.
std::shared_ptr<WebhookQueue> meta_webhook_queue(storage::meta::MetaStore store);

struct DeliveryContext {
  std::shared_ptr<WebhookQueue> queue;
  std::shared_ptr<const UsageClock> clock;
  bool read_only = false;
  std::shared_ptr<WebhookRuntime> runtime;
  std::shared_ptr<core::async::BlockingPool> pool;
  core::async::Semaphore store_bound{"webhook store", 4};
};

}  // namespace didiz::events::webhook
