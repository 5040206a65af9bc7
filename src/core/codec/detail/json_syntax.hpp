#pragma once
// Helpers of the JSON driver. Internal to the codec.

#include <cstddef>
#include <string>
#include <string_view>

#include "core/codec/sink.hpp"

namespace didiz::core::codec::detail {

// The message for a syntax error that the parser found at `offset`: what the
// reader expected there ("expected value", "expected `,` or `]`", "EOF while
// parsing a string", "trailing comma", ...). Only called on the error path.
std::string describe_syntax_error(std::string_view text, std::size_t offset);

// Classifies a JSON number by its text: an integer without fraction, exponent
// or the form -0 that fits 64 bits is kSigned (negative) or kUnsigned; anything
// else is kFloat, read exactly. False when the number is too large for a double.
bool classify_number(std::string_view text, Event& e);

}  // namespace didiz::core::codec::detail
