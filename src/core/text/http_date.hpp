#pragma once
// HTTP dates (RFC 9110): written in the IMF-fixdate form
// "Sun, 06 Nov 1994 08:49:37 GMT"; read in that form and in the two obsolete
// ones a recipient must still accept, "Sunday, 06-Nov-94 08:49:37 GMT" and
// "Sun Nov  6 08:49:37 1994".
//
// Reading is exact: names are case-sensitive, the day name must be the date's
// own, the date must exist, the time must be in range (no leap second), and
// nothing may surround the text (callers strip header white space).
//
// Stateless; safe from any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace didiz::core::text {

// The IMF-fixdate text of `unix_seconds`. Values before year 0000 or after
// 9999 are clamped to those years' ends, so the header stays a valid date.
std::string format_http_date(std::int64_t unix_seconds);

// Unix seconds of an HTTP date in any of the three forms. A two-digit year of
// the RFC 850 form is taken in the century that puts it at most 50 years after
// `now_unix`.
std::optional<std::int64_t> parse_http_date(std::string_view text, std::int64_t now_unix);
// As above, with the system clock's current time.
std::optional<std::int64_t> parse_http_date(std::string_view text);

}  // namespace didiz::core::text
