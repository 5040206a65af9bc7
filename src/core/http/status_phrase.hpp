#pragma once
// The standard reason phrases of HTTP status codes, and the text used in
// their place for a code the registry does not name.
//
// One table serves every message that prints a status line: the router's
// failure trace and the upstream client's error texts.
//
// Thread-safety: pure functions over a constant table.

#include <string_view>

namespace didiz::core::http {

// Printed in place of the phrase of a code without one.
inline constexpr std::string_view kUnknownStatusPhrase = "<unknown status code>";

// The registered reason phrase of `code` ("Not Found" for 404); empty when
// the code has none.
std::string_view standard_reason_phrase(int code);

// standard_reason_phrase(code), or kUnknownStatusPhrase when it is empty.
std::string_view reason_phrase_or_unknown(int code);

}  // namespace didiz::core::http
