#include "core/text/terminal_text.hpp"

#include <fmt/format.h>

#include "core/text/utf8.hpp"

namespace didiz::core::text {

bool is_control(char32_t cp) { return cp < 0x20 || (cp >= 0x7f && cp <= 0x9f); }

bool has_control(std::string_view text) {
  while (!text.empty()) {
    auto cp = decode_utf8(text);
    if (cp && is_control(cp->value)) return true;
    text.remove_prefix(cp ? cp->length : 1);
  }
  return false;
}

std::string escape_controls(std::string_view text, KeptControls keep) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    auto cp = decode_utf8(text);
    if (!cp) {
      out.append(fmt::format("\\x{:02x}", static_cast<unsigned char>(text[0])));
      text.remove_prefix(1);
      continue;
    }
    const bool kept = (cp->value == '\n' && keep.line_feed) || (cp->value == '\t' && keep.tab);
    if (is_control(cp->value) && !kept) {
      out.append(fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(cp->value)));
    } else {
      out.append(text.substr(0, cp->length));
    }
    text.remove_prefix(cp->length);
  }
  return out;
}

namespace {
std::size_t step(std::string_view text) {
  auto cp = decode_utf8(text);
  return cp ? cp->length : 1;
}
}  // namespace

std::size_t count_code_points(std::string_view text) {
  std::size_t n = 0;
  for (; !text.empty(); ++n) text.remove_prefix(step(text));
  return n;
}

std::string_view first_code_points(std::string_view text, std::size_t n) {
  std::size_t at = 0;
  for (std::size_t i = 0; i < n && at < text.size(); ++i) at += step(text.substr(at));
  return text.substr(0, at);
}

std::string_view last_code_points(std::string_view text, std::size_t n) {
  const std::size_t total = count_code_points(text);
  if (total <= n) return text;
  return text.substr(first_code_points(text, total - n).size());
}

std::string cut_long_lines(std::string_view text, std::size_t max_chars) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    const std::string_view line = text.substr(0, nl);
    const std::string_view head = first_code_points(line, max_chars);
    out.append(head);
    if (head.size() < line.size()) {
      const std::size_t more = count_code_points(line.substr(head.size()));
      out.append(fmt::format(" ... ({} more character{})", more, more == 1 ? "" : "s"));
    }
    if (nl == std::string_view::npos) break;
    out.push_back('\n');
    text.remove_prefix(nl + 1);
  }
  return out;
}

}  // namespace didiz::core::text
