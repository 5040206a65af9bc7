#include "log/text.hpp"

#include <cstdint>
#include <fmt/format.h>

#include "core/codec/json_writer.hpp"
#include "core/text/ascii_case.hpp"
#include "core/text/utf8.hpp"

namespace didiz::log {

void append_json_string(std::string& out, std::string_view text) {
  if (core::text::is_valid_utf8(text)) {
    core::codec::append_json_string(out, text);
  } else {
    core::codec::append_json_string(out, core::text::utf8_lossy(text));
  }
}

namespace {

bool needs_display_escape(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F || c == '\\' || c == 0xC2) return true;
  }
  return false;
}

}  // namespace

void append_display_text(std::string& out, std::string_view text) {
  if (!needs_display_escape(text)) {
    out += text;
    return;
  }
  const auto escape = [&out](unsigned code) { fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", code); };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '\\': out += "\\\\"; continue;
      default: break;
    }
    if (c < 0x20 || c == 0x7F) {
      escape(c);
    } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      // U+0080..U+009F: C1 controls, which some terminals act on (CSI is U+009B).
      escape(static_cast<unsigned char>(text[i + 1]));
      ++i;
    } else {
      out += static_cast<char>(c);
    }
  }
}

bool equal_ascii_nocase(std::string_view a, std::string_view b) {
  return core::text::ascii_iequals(a, b);
}

void append_rfc3339_micros(std::string& out, std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  const auto us = floor<microseconds>(time);
  const auto day = floor<days>(us);
  const year_month_day ymd{day};
  const hh_mm_ss hms{us - day};
  const int year = static_cast<int>(ymd.year());
  if (year < 0 || year > 9999) {
    // Outside four-digit years: still readable, never seen in practice.
    fmt::format_to(std::back_inserter(out), "{}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z", year,
                   static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), hms.hours().count(),
                   hms.minutes().count(), hms.seconds().count(), hms.subseconds().count());
    return;
  }
  // Written by hand: this runs for every event.
  char buf[27];
  const auto put = [&buf](int at, long long value, int width) {
    for (int i = width - 1; i >= 0; --i) {
      buf[at + i] = static_cast<char>('0' + value % 10);
      value /= 10;
    }
  };
  put(0, year, 4);
  buf[4] = '-';
  put(5, static_cast<unsigned>(ymd.month()), 2);
  buf[7] = '-';
  put(8, static_cast<unsigned>(ymd.day()), 2);
  buf[10] = 'T';
  put(11, hms.hours().count(), 2);
  buf[13] = ':';
  put(14, hms.minutes().count(), 2);
  buf[16] = ':';
  put(17, hms.seconds().count(), 2);
  buf[19] = '.';
  put(20, hms.subseconds().count(), 6);
  buf[26] = 'Z';
  out.append(buf, sizeof buf);
}

std::string utc_date(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  const year_month_day ymd{floor<days>(time)};
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                     static_cast<unsigned>(ymd.day()));
}

}  // namespace didiz::log
