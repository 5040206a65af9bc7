#include "core/text/http_date.hpp"

#include <algorithm>
#include <array>
#include <chrono>

#include <fmt/format.h>

#include "core/text/civil_time.hpp"

namespace didiz::core::text {

namespace {

constexpr std::array<std::string_view, 7> kShortDays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 7> kLongDays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                       "Thursday", "Friday", "Saturday"};
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// 0000-01-01T00:00:00Z and 9999-12-31T23:59:59Z.
constexpr std::int64_t kMinDate = -62167219200;
constexpr std::int64_t kMaxDate = 253402300799;

struct Fields {
  unsigned weekday = 0;
  unsigned year = 0;
  unsigned month = 0;  // 0-11
  unsigned day = 0, hour = 0, minute = 0, second = 0;
};

// A cursor over the text; each reader consumes and stores on success.
class Cursor {
 public:
  explicit Cursor(std::string_view s) : s_(s) {}

  bool literal(std::string_view lit) {
    if (!s_.substr(pos_).starts_with(lit)) return false;
    pos_ += lit.size();
    return true;
  }
  // Exactly `n` ASCII digits.
  bool number(std::size_t n, unsigned& out) {
    if (pos_ + n > s_.size()) return false;
    unsigned v = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const char c = s_[pos_ + i];
      if (c < '0' || c > '9') return false;
      v = v * 10 + static_cast<unsigned>(c - '0');
    }
    pos_ += n;
    out = v;
    return true;
  }
  // The index of the entry of `names` that the text continues with.
  template <std::size_t N>
  bool name(const std::array<std::string_view, N>& names, unsigned& out) {
    for (unsigned i = 0; i < N; ++i) {
      if (literal(names[i])) {
        out = i;
        return true;
      }
    }
    return false;
  }
  // "HH:MM:SS"
  bool time(Fields& f) {
    return number(2, f.hour) && literal(":") && number(2, f.minute) && literal(":") && number(2, f.second);
  }
  bool done() const { return pos_ == s_.size(); }

 private:
  std::string_view s_;
  std::size_t pos_ = 0;
};

// "Sun, 06 Nov 1994 08:49:37 GMT"
std::optional<Fields> read_imf_fixdate(std::string_view text) {
  Cursor c(text);
  Fields f;
  if (c.name(kShortDays, f.weekday) && c.literal(", ") && c.number(2, f.day) && c.literal(" ") &&
      c.name(kMonths, f.month) && c.literal(" ") && c.number(4, f.year) && c.literal(" ") && c.time(f) &&
      c.literal(" GMT") && c.done()) {
    return f;
  }
  return std::nullopt;
}

// "Sunday, 06-Nov-94 08:49:37 GMT"; the caller completes the two-digit year.
std::optional<Fields> read_rfc850(std::string_view text) {
  Cursor c(text);
  Fields f;
  if (c.name(kLongDays, f.weekday) && c.literal(", ") && c.number(2, f.day) && c.literal("-") &&
      c.name(kMonths, f.month) && c.literal("-") && c.number(2, f.year) && c.literal(" ") && c.time(f) &&
      c.literal(" GMT") && c.done()) {
    return f;
  }
  return std::nullopt;
}

// "Sun Nov  6 08:49:37 1994": the day is two digits or a space and one digit.
std::optional<Fields> read_asctime(std::string_view text) {
  Cursor c(text);
  Fields f;
  if (c.name(kShortDays, f.weekday) && c.literal(" ") && c.name(kMonths, f.month) && c.literal(" ") &&
      (c.literal(" ") ? c.number(1, f.day) : c.number(2, f.day)) && c.literal(" ") && c.time(f) &&
      c.literal(" ") && c.number(4, f.year) && c.done()) {
    return f;
  }
  return std::nullopt;
}

std::optional<std::int64_t> to_unix(const Fields& f, std::int64_t year) {
  auto t = unix_from_civil(year, f.month + 1, f.day, f.hour, f.minute, f.second);
  if (!t) return std::nullopt;
  if (weekday_of(year, f.month + 1, f.day) != f.weekday) return std::nullopt;
  return t;
}

}  // namespace

std::string format_http_date(std::int64_t unix_seconds) {
  const CivilTime t = civil_from_unix(std::clamp(unix_seconds, kMinDate, kMaxDate));
  return fmt::format("{}, {:02} {} {:04} {:02}:{:02}:{:02} GMT", kShortDays[t.weekday], t.day, kMonths[t.month - 1],
                     t.year, t.hour, t.minute, t.second);
}

std::optional<std::int64_t> parse_http_date(std::string_view text, std::int64_t now_unix) {
  if (auto f = read_imf_fixdate(text)) return to_unix(*f, f->year);
  if (auto f = read_asctime(text)) return to_unix(*f, f->year);
  if (auto f = read_rfc850(text)) {
    // The most recent year with these two last digits that is not more than 50
    // years in the future.
    const std::int64_t now_year = civil_from_unix(now_unix).year;
    std::int64_t year = now_year - ((now_year % 100) + 100) % 100 + f->year;
    if (year > now_year + 50) year -= 100;
    return to_unix(*f, year);
  }
  return std::nullopt;
}

std::optional<std::int64_t> parse_http_date(std::string_view text) {
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  return parse_http_date(text, now);
}

}  // namespace didiz::core::text
