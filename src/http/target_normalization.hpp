#pragma once
// Rewriting percent-escapes of unreserved characters in a request path.
//
// Routing has already chosen the route from the target as received; what the
// inner layers and the handler see is the path with every escape of an
// unreserved character (ALPHA, DIGIT, '-', '.', '_', '~') replaced by that
// character, so "/a%41b" and "/aAb" reach a handler alike. Other escapes stay
// exactly as received (their digit case too), a '%' that starts no valid
// escape stays and the characters after it are read again, and the output is
// never read twice: "/%2541" stays, "/%%41" becomes "/%A". The query is never
// touched.
//
// Thread-safety: pure functions.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace didiz::http {

// The octet written by two hexadecimal digits (either case), or none.
std::optional<std::uint8_t> decode_hex_octet(char high, char low);

// `path` with escapes of unreserved characters decoded.
std::string normalize_request_target(std::string_view path);

// The whole target with its path normalised (scheme, authority and query kept
// as received); none when the path holds no '%' and nothing is to be done.
std::optional<std::string> normalized_target(std::string_view target);

}  // namespace didiz::http
