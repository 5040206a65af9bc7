#pragma once
// Strict base64 (RFC 4648) in the standard and URL-safe alphabets.
//
// Decoding accepts only the canonical text of some byte string: characters of
// the chosen alphabet, padding exactly as the chosen policy says, and zero bits
// in whatever the last symbol carries beyond the data. Any other text fails, so
// two different texts never decode to the same bytes (tokens, cookies and
// signatures depend on that). White space is never skipped; callers that allow
// it trim first.
//
// Failures carry one of the decoder texts: "Invalid symbol B, offset O.",
// "Invalid input length: N", "Invalid last symbol B, offset O." or
// "Invalid padding" (B the byte's numeric value, O zero-based, N the number of
// symbols before any padding).
//
// Stateless free functions; safe from any thread.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace didiz::core::text {

enum class Base64Alphabet : std::uint8_t {
  kStandard,  // A-Z a-z 0-9 + /
  kUrlSafe,   // A-Z a-z 0-9 - _
};

enum class Base64Padding : std::uint8_t {
  kRequired,   // '=' fill up to a multiple of four characters must be present
  kForbidden,  // any '=' is refused
  kOptional,   // either none or exactly the canonical fill
};

// The kind that base64 failures carry in core::Error.
inline constexpr std::string_view kInvalidBase64 = "invalid_base64";

std::string base64_encode(std::string_view bytes, Base64Alphabet alphabet, bool pad);

Result<std::string> base64_decode(std::string_view text, Base64Alphabet alphabet, Base64Padding padding);

// The forms most callers use.
inline std::string base64_standard_encode(std::string_view bytes) {
  return base64_encode(bytes, Base64Alphabet::kStandard, true);
}
inline Result<std::string> base64_standard_decode(std::string_view text) {
  return base64_decode(text, Base64Alphabet::kStandard, Base64Padding::kRequired);
}
inline std::string base64url_encode(std::string_view bytes) {
  return base64_encode(bytes, Base64Alphabet::kUrlSafe, false);
}
inline Result<std::string> base64url_decode(std::string_view text) {
  return base64_decode(text, Base64Alphabet::kUrlSafe, Base64Padding::kForbidden);
}

// For documents that may carry either alphabet: the URL-safe one when the text
// holds '-' or '_', the standard one otherwise; padding optional but canonical.
Result<std::string> base64_decode_either(std::string_view text);

}  // namespace didiz::core::text
