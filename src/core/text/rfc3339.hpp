#pragma once
// RFC 3339 date-times: "2027-01-01T00:00:00Z", "2027-01-01T01:30:00.25+01:30".
//
// Parsing accepts exactly the RFC's date-time: a four-digit year, month and day
// that exist (leap years included), 'T' (or 't'), hours, minutes and seconds,
// an optional fraction of one or more digits, then 'Z' (or 'z') or a numeric
// offset "+hh:mm"/"-hh:mm" up to 23:59. Nothing may surround it. A leap second
// (second 60) is refused: Unix time cannot name it.
//
// Stateless; safe from any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace didiz::core::text {

struct Rfc3339Time {
  // The instant in whole Unix seconds, the offset applied (floor for times
  // before 1970, so the fraction is always added on top).
  std::int64_t unix_seconds;
  // The fraction of a second in nanoseconds (digits past nine are dropped).
  std::uint32_t nanoseconds;
  // The written offset east of UTC, in minutes ("Z" and "-00:00" are 0).
  std::int32_t offset_minutes;
};

std::optional<Rfc3339Time> parse_rfc3339(std::string_view text);

// "YYYY-MM-DDTHH:MM:SSZ" for the years 0000 to 9999; nothing outside them.
std::optional<std::string> format_rfc3339_utc(std::int64_t unix_seconds);

// As format_rfc3339_utc with `fraction_digits` (1-9) digits of `nanoseconds`
// before the 'Z' ("2026-01-31T12:00:00.123456Z" with 6).
std::optional<std::string> format_rfc3339_utc(std::int64_t unix_seconds, std::uint32_t nanoseconds,
                                              int fraction_digits);

// The RFC 3339 UTC text of the years 0000 to 9999, and the plain decimal number
// of seconds for any other value, so every value can be shown.
std::string format_utc_timestamp(std::int64_t unix_seconds);

}  // namespace didiz::core::text
