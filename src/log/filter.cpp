#include "log/filter.hpp"

#include <algorithm>
#include <fmt/format.h>

#include "core/try.hpp"

namespace didiz::log {
namespace {

std::string_view trim(std::string_view s) {
  const auto space = [](char c) { return c == ' ' || c == '\t'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

bool is_target_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == ':' ||
         c == '-' || c == '.';
}

bool is_name_char(char c) { return is_target_char(c) && c != ':'; }

core::Error directive_error(std::string_view directive, std::string_view why) {
  return core::Error(fmt::format("invalid filter directive `{}`: {}", directive, why), "log.filter_syntax");
}

core::Result<std::vector<FieldMatch>> parse_field_list(std::string_view directive, std::string_view list) {
  std::vector<FieldMatch> out;
  std::size_t pos = 0;
  while (pos <= list.size()) {
    const std::size_t comma = list.find(',', pos);
    const std::string_view item = trim(list.substr(pos, comma == std::string_view::npos ? list.npos : comma - pos));
    const std::size_t eq = item.find('=');
    FieldMatch m;
    m.name = std::string(trim(item.substr(0, eq)));
    if (m.name.empty() || !std::all_of(m.name.begin(), m.name.end(), is_name_char)) {
      return std::unexpected(directive_error(directive, "a span field needs a name of letters, digits or `_`"));
    }
    if (eq != std::string_view::npos) m.value = std::string(trim(item.substr(eq + 1)));
    out.push_back(std::move(m));
    if (comma == std::string_view::npos) break;
    pos = comma + 1;
  }
  return out;
}

template <class Range>
bool fields_match(const Directive& d, std::string_view span_name, const Range& fields) {
  if (d.span && *d.span != span_name) return false;
  return std::all_of(d.fields.begin(), d.fields.end(), [&fields](const FieldMatch& m) {
    return std::any_of(fields.begin(), fields.end(), [&m](const auto& f) {
      return f.name == m.name && (!m.value || plain_text(f.value) == *m.value);
    });
  });
}

bool span_part_matches(const Directive& d, const SpanNode* innermost) {
  for (const SpanNode* s = innermost; s != nullptr; s = s->parent.get()) {
    if (fields_match(d, s->name, s->fields)) return true;
  }
  return false;
}

}  // namespace

core::Result<Directive> Filter::parse_directive(std::string_view text) {
  Directive d;
  const std::string_view whole = text;
  const std::size_t eq = text.rfind('=');
  const std::size_t bracket = text.find('[');
  const std::size_t last_close = text.rfind(']');
  const bool has_level = eq != std::string_view::npos &&
                         (bracket == std::string_view::npos || (last_close != std::string_view::npos && eq > last_close));
  if (!has_level) {
    if (auto level = parse_level_filter(text)) {
      d.level = *level;
      return d;
    }
    if (bracket == std::string_view::npos && std::all_of(text.begin(), text.end(), is_target_char)) {
      return std::unexpected(directive_error(
          whole, "not a level; expected one of `trace`, `debug`, `info`, `warn`, `error`, `off`, or a target, "
                 "\"=\" and a level"));
    }
    return std::unexpected(directive_error(whole, "expected \"=\" and a level after the target"));
  }
  const std::string_view level_text = trim(text.substr(eq + 1));
  const auto level = parse_level_filter(level_text);
  if (!level) {
    return std::unexpected(directive_error(
        whole, fmt::format("`{}` is not a level; expected one of `trace`, `debug`, `info`, `warn`, `error`, `off`",
                           level_text)));
  }
  d.level = *level;
  std::string_view selector = trim(text.substr(0, eq));
  if (bracket != std::string_view::npos) {
    const std::size_t close = selector.rfind(']');
    if (close == std::string_view::npos || close != selector.size() - 1) {
      return std::unexpected(directive_error(whole, "a span part opened with `[` must end with `]` before \"=\""));
    }
    std::string_view span_part = selector.substr(bracket + 1, close - bracket - 1);
    selector = selector.substr(0, bracket);
    d.has_span_part = true;
    const std::size_t brace = span_part.find('{');
    std::string_view name = trim(span_part.substr(0, brace));
    if (brace != std::string_view::npos) {
      if (span_part.back() != '}') {
        return std::unexpected(directive_error(whole, "span fields opened with `{` must end with `}`"));
      }
      auto fields = DIDIZ_TRY(parse_field_list(whole, span_part.substr(brace + 1, span_part.size() - brace - 2)));
      d.fields = std::move(fields);
    }
    if (!name.empty()) {
      if (!std::all_of(name.begin(), name.end(), is_name_char)) {
        return std::unexpected(directive_error(whole, "a span name is letters, digits, `_`, `-` or `.`"));
      }
      d.span = std::string(name);
    }
  }
  if (!std::all_of(selector.begin(), selector.end(), is_target_char)) {
    return std::unexpected(directive_error(whole, "a target is letters, digits, `_`, `-`, `.` or `::`"));
  }
  if (selector.empty() && !d.has_span_part) {
    return std::unexpected(directive_error(whole, "expected a target or a span before \"=\""));
  }
  d.target = std::string(selector);
  return d;
}

core::Result<Filter> Filter::parse(std::string_view text) {
  Filter f;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::size_t end = pos;
    int depth = 0;  // commas inside span fields belong to the directive
    while (end < text.size() && (text[end] != ',' || depth > 0)) {
      if (text[end] == '[' || text[end] == '{') ++depth;
      if ((text[end] == ']' || text[end] == '}') && depth > 0) --depth;
      ++end;
    }
    const std::string_view item = trim(text.substr(pos, end - pos));
    if (!item.empty()) {
      auto d = DIDIZ_TRY(parse_directive(item));
      f.directives_.push_back(std::move(d));
    }
    if (end >= text.size()) break;
    pos = end + 1;
  }
  // Stable: among equally specific directives the later one comes first after the
  // reverse, so it decides.
  std::reverse(f.directives_.begin(), f.directives_.end());
  std::stable_sort(f.directives_.begin(), f.directives_.end(), [](const Directive& a, const Directive& b) {
    if (a.has_span_part != b.has_span_part) return a.has_span_part;
    if (a.target.size() != b.target.size()) return a.target.size() > b.target.size();
    return a.fields.size() > b.fields.size();
  });
  for (const Directive& d : f.directives_) {
    if (static_cast<std::uint8_t>(d.level) > static_cast<std::uint8_t>(f.max_level_)) f.max_level_ = d.level;
  }
  return f;
}

bool Filter::enabled(Level level, std::string_view target, const SpanNode* innermost) const {
  if (!passes(level, max_level_)) return false;
  for (const Directive& d : directives_) {
    if (!target.starts_with(d.target)) continue;
    if (d.has_span_part && !span_part_matches(d, innermost)) continue;
    return passes(level, d.level);
  }
  return false;
}

bool Filter::span_enabled(Level level, std::string_view target, std::string_view name,
                          std::span<const Field> fields, const SpanNode* parent) const {
  if (!passes(level, max_level_)) return false;
  if (enabled(level, target, parent)) return true;
  return std::any_of(directives_.begin(), directives_.end(), [&](const Directive& d) {
    // The directive's target selects events inside the span, not the span itself.
    return d.has_span_part && passes(level, d.level) && fields_match(d, name, fields);
  });
}

}  // namespace didiz::log
