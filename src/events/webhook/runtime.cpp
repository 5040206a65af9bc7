#include "events/webhook/runtime.hpp"

#include "core/codec/codec.hpp"

namespace didiz::events::webhook {

bool target_accepts(const WebhookTarget& target, std::string_view event) {
  return target.accepts_all || target.events.find(std::string(event)) != target.events.end();
}

WebhookRuntime::WebhookRuntime(std::vector<WebhookTarget> targets, std::shared_ptr<net::HttpEngine> client)
    : client_(std::move(client)) {
  for (auto& t : targets) {
    std::string index = t.index;
    targets_[std::move(index)].push_back(std::move(t));
  }
}

const std::vector<WebhookTarget>& WebhookRuntime::targets_of(std::string_view index) const {
  static const std::vector<WebhookTarget> kNone;
  auto it = targets_.find(index);
  return it == targets_.end() ? kNone : it->second;
}

const WebhookTarget* WebhookRuntime::find_target(std::string_view index, std::string_view name) const {
  for (const auto& t : targets_of(index)) {
    if (t.name == name) return &t;
  }
  return nullptr;
}

std::vector<std::string> select_webhook_targets(const WebhookRuntime& runtime, std::string_view index,
                                                std::string_view event) {
  std::vector<std::string> names;
  for (const auto& t : runtime.targets_of(index)) {
    if (target_accepts(t, event)) names.push_back(t.name);
  }
  return names;
}

std::optional<PendingWebhookEvent> prepare_webhook_event(const WebhookRuntime& runtime, std::string_view index,
                                                         const WebhookEvent& event, std::int64_t created_at) {
  if (!runtime.has_targets()) return std::nullopt;
  std::vector<std::string> targets = select_webhook_targets(runtime, index, event.event);
  if (targets.empty()) return std::nullopt;
  std::string payload;
  payload.reserve(128);
  core::codec::append_json(payload, event.payload);
  return PendingWebhookEvent{std::string(index), std::move(targets), std::string(event.event), std::move(payload),
                             created_at};
}

}  // namespace didiz::events::webhook
