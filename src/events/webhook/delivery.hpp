#pragma once
// The webhook delivery task: one asynchronous task per writable node with
// webhook targets that sends the queued deliveries.
//
// The task works in passes. A pass moves newly queued events into
// deliveries, writes again the outcomes an earlier pass could not store,
// then claims due deliveries (at most 16 attempts in flight, at most one per
// target, refilled as each attempt ends), and finally sleeps until the next
// delivery falls due (at least 1 s, at most an hour) or until the runtime's
// wake-up signal. An outcome that cannot be stored keeps its target busy and
// is written again at the start of every later pass; a pass that met a
// storage failure ends with it, and the task waits 100 ms, doubling up to
// 5 s, before the next ("webhook storage access failed; retrying").
//
// Every store call runs on the blocking pool. Stopping cancels the pass where
// it stands: attempts in flight are abandoned and their deliveries, still
// pending and due, are sent again (with the same delivery id) after the next
// start.
//
// Thread-safety: start() and stop() are called by the process's background
// task start-up and shutdown; the task itself runs on a strand of the given
// executor.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "core/async/join_handle.hpp"
#include "core/error.hpp"
#include "events/webhook/attempt.hpp"

namespace didiz::events::webhook {

inline constexpr std::size_t kMaxAttemptsInFlight = 16;

using WebhookTargetKey = std::pair<std::string, std::string>;  // (index, target)
// Outcomes whose storage failed, by target.
using UnsavedOutcomes = std::map<WebhookTargetKey, WebhookDeliveryOutcome>;

class WebhookDeliveryWorker {
 public:
  // Starts the task on a strand of `executor`. Starts nothing on a read-only
  // node or without targets; when a task was started already it only raises
  // the wake-up signal. Answers the worker when a task was started.
  static std::optional<WebhookDeliveryWorker> start(std::shared_ptr<const DeliveryContext> context,
                                                    const boost::asio::any_io_executor& executor);

  WebhookDeliveryWorker(WebhookDeliveryWorker&&) = default;
  WebhookDeliveryWorker& operator=(WebhookDeliveryWorker&&) = default;

  // Stops the task and waits for it to end; "webhook delivery task failed:
  // {error}" when it had ended abnormally. When watch() saw the task end,
  // answers what watch() answered without waiting again.
  boost::asio::awaitable<core::Status> stop();

  // Waits, without stopping it, for the task to end, which only happens when
  // something went wrong: "webhook delivery task failed: {error}" for an
  // abnormal end, "a live delivery worker cannot stop cleanly" for a clean
  // one. The outcome is kept for stop(). Cancelling the wait leaves the task
  // and its outcome alone. Not to be awaited together with stop().
  boost::asio::awaitable<core::Status> watch();

 private:
  WebhookDeliveryWorker(std::shared_ptr<std::atomic<bool>> stopping, core::async::JoinHandle<void> task)
      : stopping_(std::move(stopping)), task_(std::move(task)) {}
  std::shared_ptr<std::atomic<bool>> stopping_;
  std::optional<core::async::JoinHandle<void>> task_;
  std::optional<core::Status> ended_;  // what watch() saw
};

// The task body: passes until cancelled (a cancellation while `stopping` is
// set ends it normally).
boost::asio::awaitable<void> run_webhook_delivery(std::shared_ptr<const DeliveryContext> context,
                                                  std::shared_ptr<std::atomic<bool>> stopping);

// One pass; answers the first storage failure it met.
boost::asio::awaitable<storage::meta::MetaStatus> run_delivery_pass(std::shared_ptr<const DeliveryContext> context,
                                                                    UnsavedOutcomes& unsaved);

}  // namespace didiz::events::webhook
