#pragma once
// Text forms the log lines need beyond the shared core helpers: JSON strings that
// stay valid for any bytes, neutralised terminal text, RFC 3339 UTC timestamps
// with microseconds appended in place (one per event, so no temporary strings)
// and the UTC date of the daily log files.
//
// Thread-safety: pure functions.

#include <chrono>
#include <string>
#include <string_view>

namespace didiz::log {

// Appends `text` as a JSON string with the core writer's escapes, every
// ill-formed UTF-8 sequence first replaced by U+FFFD so the line stays valid JSON
// whatever a field holds.
void append_json_string(std::string& out, std::string_view text);

// Appends `text` for a human-readable line. A field value may come from a client
// (a header, a user name), so line breaks and terminal control sequences would let
// it forge log lines or drive the operator's terminal: control characters
// (C0, DEL and C1) are written as \n, \r, \t or \u{XX} and a backslash as \\.
void append_display_text(std::string& out, std::string_view text);

// True when `a` and `b` are equal ignoring ASCII letter case.
bool equal_ascii_nocase(std::string_view a, std::string_view b);

// 2026-01-31T12:00:00.123456Z: UTC, six fractional digits (truncated), "Z".
void append_rfc3339_micros(std::string& out, std::chrono::system_clock::time_point time);

// 2026-01-31: the UTC date of `time`.
std::string utc_date(std::chrono::system_clock::time_point time);

}  // namespace didiz::log
