#include "config/toml/render_error.hpp"

#include <algorithm>

#include "core/text/terminal_text.hpp"

namespace didiz::config::toml {
namespace {

using core::text::count_code_points;

// The excerpt shows at most this many code points of the line: this many
// before the fault, and the rest after it.
constexpr std::size_t kExcerptWidth = 120;
constexpr std::size_t kExcerptLead = 40;
constexpr std::string_view kCut = "...";

// Document text on its way to the terminal: controls are shown, not obeyed.
std::string shown(std::string_view text) { return core::text::escape_controls(text); }

}  // namespace

LineColumn line_column(std::string_view source, std::size_t offset) {
  offset = std::min(offset, source.size());
  LineColumn lc;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < offset; ++i) {
    if (source[i] == '\n') {
      ++lc.line;
      line_start = i + 1;
    }
  }
  lc.column = count_code_points(source.substr(line_start, offset - line_start)) + 1;
  return lc;
}

std::string render_error(std::string_view source, const core::codec::DecodeError& error) {
  return render_error(source, error.span, error.message, error.key_path);
}

std::string render_error(std::string_view source, std::optional<core::codec::ByteRange> span,
                         std::string_view message, const std::vector<std::string>& key_path) {
  std::string out;
  if (!span) {
    out.append(shown(message));
    out.push_back('\n');
    if (!key_path.empty()) {
      out.append("in `");
      for (std::size_t i = 0; i < key_path.size(); ++i) {
        if (i) out.push_back('.');
        out.append(shown(key_path[i]));
      }
      out.append("`\n");
    }
    return out;
  }

  const std::size_t begin = std::min(span->begin, source.size());
  const std::size_t end = std::clamp(span->end, begin, source.size());
  const LineColumn lc = line_column(source, begin);

  std::size_t line_start = begin == 0 ? std::string_view::npos : source.rfind('\n', begin - 1);
  line_start = line_start == std::string_view::npos ? 0 : line_start + 1;
  std::size_t line_end = source.find('\n', begin);
  if (line_end == std::string_view::npos) line_end = source.size();
  std::string_view line = source.substr(line_start, line_end - line_start);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

  // The line as shown: controls escaped, and a long line cut to a window that
  // keeps the fault in view. Carets cover the offending text on its first
  // line as shown, at least one.
  const std::size_t caret_end = std::min(end, line_start + line.size());
  std::string before = shown(line.substr(0, begin - line_start));
  std::string fault = shown(source.substr(begin, caret_end > begin ? caret_end - begin : 0));
  std::string after = shown(line.substr(std::min(caret_end, line_start + line.size()) - line_start));
  std::string excerpt;
  std::size_t indent = count_code_points(before);
  if (indent > kExcerptLead) {
    excerpt.append(kCut).append(core::text::last_code_points(before, kExcerptLead - kCut.size()));
    indent = kExcerptLead;
  } else {
    excerpt.append(before);
  }
  const std::size_t room = kExcerptWidth - indent;
  const std::string rest = fault + after;
  std::size_t carets = std::max<std::size_t>(1, count_code_points(fault));
  if (count_code_points(rest) > room) {
    excerpt.append(core::text::first_code_points(rest, room - kCut.size())).append(kCut);
    carets = std::min(carets, room - kCut.size());
  } else {
    excerpt.append(rest);
  }

  const std::string number = std::to_string(lc.line);
  const std::string gutter(number.size(), ' ');
  out.append("TOML parse error at line ").append(number).append(", column ")
      .append(std::to_string(lc.column)).push_back('\n');
  out.append(gutter).append(" |\n");
  out.append(number).append(" | ").append(excerpt).push_back('\n');
  out.append(gutter).append(" | ").append(indent, ' ').append(carets, '^').push_back('\n');
  out.append(shown(message));
  out.push_back('\n');
  return out;
}

}  // namespace didiz::config::toml
