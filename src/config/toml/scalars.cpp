#include "config/toml/scalars.hpp"

#include <charconv>
#include <algorithm>
#include <cmath>
#include <limits>
#include <system_error>

#include "core/try.hpp"

namespace didiz::config::toml {
namespace {

int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 99;
}

// Digits of `radix` with single underscores between digits; the underscores
// are dropped. Empty result means the grammar was broken.
std::optional<std::string> strip_underscores(std::string_view text, int radix) {
  std::string out;
  bool prev_digit = false;
  for (char c : text) {
    if (c == '_') {
      if (!prev_digit) return std::nullopt;
      prev_digit = false;
      continue;
    }
    if (digit_value(c) >= radix) return std::nullopt;
    out.push_back(c);
    prev_digit = true;
  }
  if (!prev_digit) return std::nullopt;
  return out;
}

constexpr unsigned __int128 kU128Max = ~static_cast<unsigned __int128>(0);
constexpr unsigned __int128 kI128MinMagnitude = static_cast<unsigned __int128>(1) << 127;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// `n` ASCII digits at `text[pos]`, as a number.
std::optional<int> fixed_digits(std::string_view text, std::size_t pos, std::size_t n) {
  if (pos + n > text.size()) return std::nullopt;
  int v = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (!is_digit(text[pos + i])) return std::nullopt;
    v = v * 10 + (text[pos + i] - '0');
  }
  return v;
}

bool leap_year(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int days_in_month(int y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap_year(y) ? 29 : kDays[m - 1];
}

const std::string kBadDateTime = "invalid date-time";

// Reads HH:MM[:SS[.frac]] at `pos`; advances `pos`.
core::Result<core::codec::TomlTime> parse_time(std::string_view text, std::size_t& pos) {
  core::codec::TomlTime out;
  auto hour = fixed_digits(text, pos, 2);
  if (!hour || pos + 2 >= text.size() || text[pos + 2] != ':') return std::unexpected(core::Error(kBadDateTime));
  auto minute = fixed_digits(text, pos + 3, 2);
  if (!minute) return std::unexpected(core::Error(kBadDateTime));
  pos += 5;
  if (*hour > 23 || *minute > 59) return std::unexpected(core::Error(kBadDateTime));
  out.hour = static_cast<std::uint8_t>(*hour);
  out.minute = static_cast<std::uint8_t>(*minute);
  if (pos < text.size() && text[pos] == ':') {
    auto second = fixed_digits(text, pos + 1, 2);
    // 60 admits a leap second, as RFC 3339 does.
    if (!second || *second > 60) return std::unexpected(core::Error(kBadDateTime));
    out.second = static_cast<std::uint8_t>(*second);
    pos += 3;
    if (pos < text.size() && text[pos] == '.') {
      ++pos;
      std::size_t start = pos;
      std::uint64_t nanos = 0;
      std::size_t digits = 0;
      while (pos < text.size() && is_digit(text[pos])) {
        // Precision beyond nanoseconds is truncated, not refused.
        if (digits < 9) nanos = nanos * 10 + static_cast<std::uint64_t>(text[pos] - '0');
        ++digits;
        ++pos;
      }
      if (pos == start) return std::unexpected(core::Error(kBadDateTime));
      for (std::size_t d = digits; d < 9; ++d) nanos *= 10;
      out.nanosecond = static_cast<std::uint32_t>(nanos);
    }
  }
  return out;
}

}  // namespace

core::Result<core::codec::TomlInteger> parse_integer(std::string_view text) {
  const std::string bad = "invalid integer";
  core::codec::TomlInteger out;
  std::string_view body = text;
  int radix = 10;
  if (body.size() > 2 && body[0] == '0' && (body[1] == 'x' || body[1] == 'o' || body[1] == 'b')) {
    radix = body[1] == 'x' ? 16 : body[1] == 'o' ? 8 : 2;
    body.remove_prefix(2);
  } else {
    if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
      out.negative = body[0] == '-';
      body.remove_prefix(1);
    }
    // No leading zeros in decimal, so "0" alone but never "01".
    if (body.size() > 1 && body[0] == '0') return std::unexpected(core::Error(bad));
  }
  auto digits = strip_underscores(body, radix);
  if (!digits) return std::unexpected(core::Error(bad));
  unsigned __int128 v = 0;
  for (char c : *digits) {
    const unsigned d = static_cast<unsigned>(digit_value(c));
    if (v > (kU128Max - d) / static_cast<unsigned>(radix)) {
      return std::unexpected(core::Error("integer number overflowed"));
    }
    v = v * static_cast<unsigned>(radix) + d;
  }
  if (out.negative && v > kI128MinMagnitude) {
    return std::unexpected(core::Error("integer number overflowed"));
  }
  if (v == 0) out.negative = false;
  out.magnitude = v;
  return out;
}

bool looks_like_float(std::string_view text) {
  std::string_view body = text;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) body.remove_prefix(1);
  if (body == "inf" || body == "nan") return true;
  if (body.size() > 1 && body[0] == '0' && (body[1] == 'x' || body[1] == 'o' || body[1] == 'b')) {
    return false;
  }
  return body.find_first_of(".eE") != std::string_view::npos;
}

core::Result<double> parse_float(std::string_view text) {
  const std::string bad = "invalid floating-point number";
  std::string_view body = text;
  bool negative = false;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  if (body == "inf") return negative ? -std::numeric_limits<double>::infinity()
                                     : std::numeric_limits<double>::infinity();
  if (body == "nan") return negative ? -std::numeric_limits<double>::quiet_NaN()
                                     : std::numeric_limits<double>::quiet_NaN();

  // int-part [ '.' frac ] [ (e|E) [sign] exp ], underscores only between digits.
  const std::size_t exp_at = body.find_first_of("eE");
  std::string_view mantissa = body.substr(0, exp_at);
  std::string_view exponent = exp_at == std::string_view::npos ? std::string_view{} : body.substr(exp_at + 1);
  const std::size_t dot = mantissa.find('.');
  std::string_view int_part = mantissa.substr(0, dot);
  std::string_view frac_part = dot == std::string_view::npos ? std::string_view{} : mantissa.substr(dot + 1);
  if (dot == std::string_view::npos && exp_at == std::string_view::npos) return std::unexpected(core::Error(bad));
  if (int_part.size() > 1 && int_part[0] == '0') return std::unexpected(core::Error(bad));
  auto int_digits = strip_underscores(int_part, 10);
  if (!int_digits) return std::unexpected(core::Error(bad));
  std::string normal = *int_digits;
  if (dot != std::string_view::npos) {
    auto frac_digits = strip_underscores(frac_part, 10);
    if (!frac_digits) return std::unexpected(core::Error(bad));
    normal.append(".").append(*frac_digits);
  }
  if (exp_at != std::string_view::npos) {
    std::string_view e = exponent;
    std::string sign;
    if (!e.empty() && (e[0] == '+' || e[0] == '-')) {
      sign = e[0] == '-' ? "-" : "";
      e.remove_prefix(1);
    }
    auto exp_digits = strip_underscores(e, 10);
    if (!exp_digits) return std::unexpected(core::Error(bad));
    normal.append("e").append(sign).append(*exp_digits);
  }
  double value = 0;
  auto [ptr, ec] = std::from_chars(normal.data(), normal.data() + normal.size(), value);
  if (ec == std::errc::result_out_of_range) {
    // Out of range is either an overflow (a fault) or an underflow (read as
    // zero): the decimal exponent of the leading significant digit decides.
    const std::string int_d = *int_digits;
    std::string all = int_d;
    if (dot != std::string_view::npos) all += *strip_underscores(frac_part, 10);
    const std::size_t lead = all.find_first_not_of('0');
    long long exp10 = 0;
    if (exp_at != std::string_view::npos) {
      const std::size_t e_at = normal.find('e');
      std::string_view e = std::string_view(normal).substr(e_at + 1);
      const bool neg = !e.empty() && e[0] == '-';
      if (neg) e.remove_prefix(1);
      for (char c : e) exp10 = std::min<long long>(exp10 * 10 + (c - '0'), 1'000'000'000LL);
      if (neg) exp10 = -exp10;
    }
    if (lead != std::string::npos &&
        static_cast<long long>(int_d.size()) - 1 - static_cast<long long>(lead) + exp10 > 0) {
      return std::unexpected(core::Error("floating-point number overflowed"));
    }
    value = 0;
  } else if (ec != std::errc() || ptr != normal.data() + normal.size()) {
    return std::unexpected(core::Error(bad));
  }
  if (std::isinf(value)) return std::unexpected(core::Error("floating-point number overflowed"));
  return negative ? -value : value;
}

core::Result<core::codec::TomlDateTime> parse_datetime(std::string_view text) {
  core::codec::TomlDateTime out;
  std::size_t pos = 0;
  const bool has_date = text.size() >= 10 && text[4] == '-' && text[7] == '-';
  if (has_date) {
    auto y = fixed_digits(text, 0, 4);
    auto m = fixed_digits(text, 5, 2);
    auto d = fixed_digits(text, 8, 2);
    if (!y || !m || !d || *m < 1 || *m > 12 || *d < 1 || *d > days_in_month(*y, *m)) {
      return std::unexpected(core::Error(kBadDateTime));
    }
    out.date = core::codec::TomlDate{*y, static_cast<std::uint8_t>(*m), static_cast<std::uint8_t>(*d)};
    pos = 10;
    if (pos == text.size()) return out;
    if (text[pos] != 'T' && text[pos] != 't' && text[pos] != ' ') return std::unexpected(core::Error(kBadDateTime));
    ++pos;
  }
  auto time = DIDIZ_TRY(parse_time(text, pos));
  out.time = time;
  if (pos == text.size()) return out;
  if (!has_date) return std::unexpected(core::Error(kBadDateTime));
  core::codec::TomlOffset offset;
  if (text[pos] == 'Z' || text[pos] == 'z') {
    offset.z = true;
    ++pos;
  } else if (text[pos] == '+' || text[pos] == '-') {
    const int sign = text[pos] == '-' ? -1 : 1;
    auto oh = fixed_digits(text, pos + 1, 2);
    auto om = fixed_digits(text, pos + 4, 2);
    if (!oh || !om || pos + 3 >= text.size() || text[pos + 3] != ':' || *oh > 23 || *om > 59) {
      return std::unexpected(core::Error(kBadDateTime));
    }
    offset.minutes = static_cast<std::int16_t>(sign * (*oh * 60 + *om));
    pos += 6;
  } else {
    return std::unexpected(core::Error(kBadDateTime));
  }
  out.offset = offset;
  if (pos != text.size()) return std::unexpected(core::Error(kBadDateTime));
  return out;
}

}  // namespace didiz::config::toml
