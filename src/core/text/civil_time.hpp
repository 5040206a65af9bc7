#pragma once
// Conversions between Unix seconds and proleptic Gregorian UTC dates, shared
// by the RFC 3339 and HTTP-date texts.
//
// Stateless; safe from any thread.

#include <cstdint>
#include <optional>

namespace didiz::core::text {

struct CivilTime {
  std::int64_t year;
  unsigned month;    // 1-12
  unsigned day;      // 1-31
  unsigned hour;     // 0-23
  unsigned minute;   // 0-59
  unsigned second;   // 0-59
  unsigned weekday;  // 0 = Sunday
};

// The UTC date and time of `unix_seconds` (any value; years may be negative or
// past 9999).
CivilTime civil_from_unix(std::int64_t unix_seconds);

// Unix seconds of a UTC date and time, or nothing when the date does not exist
// (month 13, February 30, February 29 outside a leap year) or a field is out of
// range. Leap seconds (second 60) are refused.
std::optional<std::int64_t> unix_from_civil(std::int64_t year, unsigned month, unsigned day, unsigned hour,
                                            unsigned minute, unsigned second);

// 0 = Sunday.
unsigned weekday_of(std::int64_t year, unsigned month, unsigned day);

}  // namespace didiz::core::text
