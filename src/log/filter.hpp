#pragma once
// The level filter: which events and spans are recorded.
//
// A filter is a list of directives, written comma-separated:
//   info                               every target up to INFO
//   didiz_upstream=debug               targets starting with didiz_upstream, up to DEBUG
//   didiz_http::router[request]=trace  that target, inside a span named request
//   [request{method=POST}]=debug       any target, inside a request span whose
//                                      method field reads POST
//   [{index}]=debug                    inside any span that has an index field
// Levels are off, error, warn, info, debug and trace, in any letter case. A
// target is a plain prefix of the event's target (didiz_upstream also matches
// didiz_upstream::client::retry). A span part names a span (or any span when the
// name is left out) and optionally fields, each with or without "=value"; it
// matches when some enclosing span has that name and every listed field, with
// the value's plain text equal where a value is given. A bare word must be a
// level: a target always needs "=" and a level, so a mistyped level is refused
// rather than taken as a target.
//
// Deciding: among the directives that match an event, the most specific decides:
// one with a span part before one without, then the longer target, then more
// field matches, and on a tie the one written later. When none matches, the
// event is not recorded; so an empty filter records nothing, and the directives
// are the whole filter (no default is added).
//
// A span is recorded when an event of its level and target would be in its
// parent's context, or when a directive's span part matches it (its name and its
// fields) and allows its
// level (whatever the directive's target, which selects the events inside):
// `didiz_upstream[request]=debug` then works under a global `warn`.
//
// Thread-safety: immutable after parse; safe to share.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "log/level.hpp"
#include "log/span.hpp"

namespace didiz::log {

struct FieldMatch {
  std::string name;
  std::optional<std::string> value;
};

struct Directive {
  std::string target;               // empty: every target
  bool has_span_part = false;       // written with [...]
  std::optional<std::string> span;  // span name, when the span part names one
  std::vector<FieldMatch> fields;
  LevelFilter level = LevelFilter::Off;
};

class Filter {
 public:
  Filter() = default;

  // Parses a comma-separated list of directives; blank entries are skipped. The
  // error names the first directive that does not parse and why; it is the cause
  // that init_logging puts under "invalid log level".
  static core::Result<Filter> parse(std::string_view text);
  // One directive.
  static core::Result<Directive> parse_directive(std::string_view text);

  bool enabled(Level level, std::string_view target, const SpanNode* innermost) const;
  // Whether a span about to be opened with these fields under `parent` is recorded.
  bool span_enabled(Level level, std::string_view target, std::string_view name, std::span<const Field> fields,
                    const SpanNode* parent) const;

  // The most verbose level any directive allows; Off when nothing can pass. A
  // cheap first test before the directives are consulted.
  LevelFilter max_level() const { return max_level_; }

  // Directives in decision order (most specific first).
  const std::vector<Directive>& directives() const { return directives_; }

 private:
  std::vector<Directive> directives_;
  LevelFilter max_level_ = LevelFilter::Off;
};

}  // namespace didiz::log
