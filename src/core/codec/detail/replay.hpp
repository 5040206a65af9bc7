#pragma once
// Feeding a gathered Value back into a decoder as events, and the event that
// opens a TOML value. Internal to the codec.

#include "core/codec/sink.hpp"
#include "core/codec/value.hpp"

namespace didiz::core::codec::detail {

// Delivers the events of `v` to the decoder; false when a sink failed.
bool deliver_value(Decoder& d, const Value& v);

// The event a TOML value starts with: the whole value for a scalar, the
// opening bracket (with its size) for an array or a table.
Event value_event(const TomlValue& v);

}  // namespace didiz::core::codec::detail
