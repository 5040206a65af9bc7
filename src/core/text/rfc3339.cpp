#include "core/text/rfc3339.hpp"

#include <fmt/format.h>

#include "core/text/civil_time.hpp"

namespace didiz::core::text {

namespace {

// Reads exactly `n` ASCII digits at `pos`.
std::optional<unsigned> digits(std::string_view s, std::size_t pos, std::size_t n) {
  if (pos + n > s.size()) return std::nullopt;
  unsigned v = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    v = v * 10 + static_cast<unsigned>(s[i] - '0');
  }
  return v;
}

bool at(std::string_view s, std::size_t pos, char c) { return pos < s.size() && s[pos] == c; }

// Years 0000 to 9999: 0000-01-01T00:00:00Z up to 9999-12-31T23:59:59Z.
constexpr std::int64_t kMinFormattable = -62167219200;
constexpr std::int64_t kMaxFormattable = 253402300799;

}  // namespace

std::optional<Rfc3339Time> parse_rfc3339(std::string_view s) {
  auto year = digits(s, 0, 4);
  if (!year || !at(s, 4, '-')) return std::nullopt;
  auto month = digits(s, 5, 2);
  if (!month || !at(s, 7, '-')) return std::nullopt;
  auto day = digits(s, 8, 2);
  if (!day || !(at(s, 10, 'T') || at(s, 10, 't'))) return std::nullopt;
  auto hour = digits(s, 11, 2);
  if (!hour || !at(s, 13, ':')) return std::nullopt;
  auto minute = digits(s, 14, 2);
  if (!minute || !at(s, 16, ':')) return std::nullopt;
  auto second = digits(s, 17, 2);
  if (!second) return std::nullopt;

  std::size_t pos = 19;
  std::uint32_t nanos = 0;
  if (at(s, pos, '.')) {
    ++pos;
    const std::size_t start = pos;
    std::uint32_t scale = 100'000'000;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      nanos += static_cast<std::uint32_t>(s[pos] - '0') * scale;
      scale /= 10;
      ++pos;
    }
    if (pos == start) return std::nullopt;
  }

  std::int32_t offset = 0;
  if (at(s, pos, 'Z') || at(s, pos, 'z')) {
    ++pos;
  } else if (at(s, pos, '+') || at(s, pos, '-')) {
    const bool negative = s[pos] == '-';
    auto oh = digits(s, pos + 1, 2);
    if (!oh || !at(s, pos + 3, ':')) return std::nullopt;
    auto om = digits(s, pos + 4, 2);
    if (!om || *oh > 23 || *om > 59) return std::nullopt;
    offset = static_cast<std::int32_t>(*oh * 60 + *om) * (negative ? -1 : 1);
    pos += 6;
  } else {
    return std::nullopt;
  }
  if (pos != s.size()) return std::nullopt;

  auto local = unix_from_civil(*year, *month, *day, *hour, *minute, *second);
  if (!local) return std::nullopt;
  return Rfc3339Time{*local - std::int64_t{offset} * 60, nanos, offset};
}

std::optional<std::string> format_rfc3339_utc(std::int64_t unix_seconds) {
  if (unix_seconds < kMinFormattable || unix_seconds > kMaxFormattable) return std::nullopt;
  const CivilTime t = civil_from_unix(unix_seconds);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", t.year, t.month, t.day, t.hour, t.minute, t.second);
}

std::optional<std::string> format_rfc3339_utc(std::int64_t unix_seconds, std::uint32_t nanoseconds,
                                              int fraction_digits) {
  auto whole = format_rfc3339_utc(unix_seconds);
  if (!whole) return std::nullopt;
  if (fraction_digits < 1) return whole;
  if (fraction_digits > 9) fraction_digits = 9;
  std::string fraction = fmt::format("{:09}", nanoseconds % 1'000'000'000);
  fraction.resize(static_cast<std::size_t>(fraction_digits));
  whole->insert(whole->size() - 1, "." + fraction);
  return whole;
}

std::string format_utc_timestamp(std::int64_t unix_seconds) {
  if (auto text = format_rfc3339_utc(unix_seconds)) return *std::move(text);
  return fmt::format("{}", unix_seconds);
}

}  // namespace didiz::core::text
