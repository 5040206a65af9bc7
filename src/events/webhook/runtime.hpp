#pragma once
// The webhook state of a serving node: the validated targets of each index
// (built by configuration's target checks), the HTTP client deliveries use,
// the delivery task's started flag and its wake-up signal.
//
// An adapter that changed something with webhook events validates the event,
// asks prepare_webhook_event() for the queued form (none when no target takes
// it), stores that with enqueue_webhook_event() inside its own write
// transaction, and after the commit calls wake().
//
// Thread-safety: immutable after construction apart from the started flag
// and the wake-up signal, both safe from any thread.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/resolve/webhook_targets.hpp"
#include "core/async/notify.hpp"
#include "events/webhook/event.hpp"
#include "storage/meta/records/webhook_queue.hpp"

namespace didiz::net {
class HttpEngine;
}

namespace didiz::events::webhook {

using config::resolve::WebhookTarget;
using PendingWebhookEvent = storage::meta::QueuedWebhookEvent;

inline constexpr std::string_view kWebhookUserAgent = "didiz/2026.1010.0";

// True when the target takes every event or lists this one.
bool target_accepts(const WebhookTarget& target, std::string_view event);

class WebhookRuntime {
 public:
  // `targets` in configuration order; `client` the engine deliveries are
  // sent with (it follows no redirects); null on a node that never delivers.
  WebhookRuntime(std::vector<WebhookTarget> targets, std::shared_ptr<net::HttpEngine> client);

  bool has_targets() const { return !targets_.empty(); }
  // The targets of `index` in configuration order; empty when it has none.
  const std::vector<WebhookTarget>& targets_of(std::string_view index) const;
  // The target `name` of `index`, or null.
  const WebhookTarget* find_target(std::string_view index, std::string_view name) const;
  const std::shared_ptr<net::HttpEngine>& client() const { return client_; }

  // Raised by adapters after a commit that may have queued events; the
  // delivery task waits on it. One stored wake-up at most.
  void wake() const { wake_up_.notify_one(); }
  const core::async::Notify& wake_up() const { return wake_up_; }
  // Sets the started flag; answers whether it was already set.
  bool mark_started() { return started_.exchange(true); }

 private:
  std::map<std::string, std::vector<WebhookTarget>, std::less<>> targets_;
  std::shared_ptr<net::HttpEngine> client_;
  std::atomic<bool> started_{false};
  core::async::Notify wake_up_;
};

// The names of the targets of `index` that take `event`, in configuration
// order; empty for an unknown index or event.
std::vector<std::string> select_webhook_targets(const WebhookRuntime& runtime, std::string_view index,
                                                std::string_view event);

// The event as queued for its targets (payload written as compact JSON), or
// none when no target takes it.
std::optional<PendingWebhookEvent> prepare_webhook_event(const WebhookRuntime& runtime, std::string_view index,
                                                         const WebhookEvent& event, std::int64_t created_at);

}  // namespace didiz::events::webhook
