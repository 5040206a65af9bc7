#include "events/webhook/event.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "core/invariant.hpp"

namespace didiz::events::webhook {

namespace {

bool is_name(std::string_view name) {
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
  });
}

}  // namespace

WebhookEvent validate_webhook_event(std::string_view schema, std::string_view event, core::codec::Value payload) {
  if (!is_name(schema)) core::invariant_failed("invalid webhook schema");
  if (event.empty() || !is_name(event)) core::invariant_failed("invalid webhook event");
  return WebhookEvent{schema, event, std::move(payload)};
}

}  // namespace didiz::events::webhook
