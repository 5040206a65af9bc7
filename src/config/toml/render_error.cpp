#include "config/toml/render_error.hpp"

#include <algorithm>

#include "core/text/utf8.hpp"

namespace didiz::config::toml {
namespace {

// Code points in `bytes`; an ill-formed byte counts as one, so a column never
// stalls on bad input.
std::size_t count_code_points(std::string_view bytes) {
  std::size_t n = 0;
  while (!bytes.empty()) {
    auto cp = core::text::decode_utf8(bytes);
    bytes.remove_prefix(cp ? cp->length : 1);
    ++n;
  }
  return n;
}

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
    out.append(message);
    out.push_back('\n');
    if (!key_path.empty()) {
      out.append("in `");
      for (std::size_t i = 0; i < key_path.size(); ++i) {
        if (i) out.push_back('.');
        out.append(key_path[i]);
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

  // Carets cover the offending text on its first line, at least one.
  const std::size_t caret_end = std::min(end, line_start + line.size());
  const std::size_t carets =
      std::max<std::size_t>(1, caret_end > begin ? count_code_points(source.substr(begin, caret_end - begin)) : 0);

  const std::string number = std::to_string(lc.line);
  const std::string gutter(number.size(), ' ');
  out.append("TOML parse error at line ").append(number).append(", column ")
      .append(std::to_string(lc.column)).push_back('\n');
  out.append(gutter).append(" |\n");
  out.append(number).append(" | ").append(line).push_back('\n');
  out.append(gutter).append(" | ").append(lc.column - 1, ' ').append(carets, '^').push_back('\n');
  out.append(message);
  out.push_back('\n');
  return out;
}

}  // namespace didiz::config::toml
