#pragma once
// Feeding a gathered Value back into a decoder as events. Internal to the codec.

#include "core/codec/sink.hpp"
#include "core/codec/value.hpp"

namespace didiz::core::codec::detail {

// Delivers the events of `v` to the decoder; false when a sink failed.
bool deliver_value(Decoder& d, const Value& v);

}  // namespace didiz::core::codec::detail
