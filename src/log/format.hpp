#pragma once
// The two line formats of log output.
//
// pretty, one line per event (shown here without colour):
//   2026-01-31T12:00:00.123456Z  INFO request{method=GET uri=/simple/}:job{id=7}: didiz_http::router: finished processing request latency=3 ms status=200
// the UTC time with six fractional digits, one space, the level right-aligned in
// five columns, one space; each enclosing span outermost first as its name, its
// fields in braces when it has any, and ":"; a space after the spans when there
// are any; the target and ": "; the message; then each field as " name=value".
// Field values are plain text (see field.hpp), with control characters escaped
// (text.hpp). With colour: the time dim (ESC[2m ... ESC[0m), the level in its
// colour (TRACE ESC[35m, DEBUG ESC[34m, INFO ESC[32m, WARN ESC[33m, ERROR
// ESC[31m), span names and their braces bold (ESC[1m), the ":" after a span and
// the target with its ":" dim, field names italic (ESC[3m) and their "=" dim;
// each styled run ends with ESC[0m.
//
// json, one object per line, never coloured:
//   {"timestamp":"...","level":"INFO","fields":{"message":"...","status":200},"target":"...",
//    "span":{"name":"job","id":7},"spans":[{"name":"request",...},{"name":"job","id":7}]}
// `span` and `spans` only inside a span; integers and booleans as JSON numbers
// and literals, doubles in shortest form (null when not finite), text as strings.
//
// Lines carry no line feed; the sinks add it.
//
// Thread-safety: LineFormatter is an immutable value; format() may run on many
// threads at once.

#include <string>

#include "log/event.hpp"
#include "log/settings.hpp"

namespace didiz::log {

struct LineFormatter {
  LogFormat format = LogFormat::Pretty;
  bool colour = false;     // pretty only; json is never coloured
  bool timestamp = true;   // pretty only; system logs stamp records themselves

  std::string line(const Event& event) const;
};

// Whether pretty output is coloured, from the value of NO_COLOR: colour stays on
// only when it is unset or empty (any other value, UTF-8 or not, turns it off).
bool colour_from_no_color(const char* no_color);

}  // namespace didiz::log
