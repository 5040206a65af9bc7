#pragma once
// A webhook event as an ecosystem adapter builds it: the payload schema
// ("pypi.v1", "oci.v1"), the event name ("upload", "manifest-push", ...) and
// the payload. Both names are fixed texts of the producer's code, so a name
// outside a-z, 0-9, "." and "-" is a defect of that code: validation stops the
// process with "invalid webhook schema" or "invalid webhook event" rather than
// reporting an error.
//
// Thread-safety: plain value.

#include <string_view>

#include "core/codec/value.hpp"

namespace didiz::events::webhook {

struct WebhookEvent {
  std::string_view schema;  // refers to the producer's fixed text
  std::string_view event;   // refers to the producer's fixed text
  core::codec::Value payload;
};

// The event with the three values unchanged; the schema is checked first,
// and the event name must not be empty.
WebhookEvent validate_webhook_event(std::string_view schema, std::string_view event, core::codec::Value payload);

}  // namespace didiz::events::webhook
