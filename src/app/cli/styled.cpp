#include "app/cli/styled.hpp"

#include "core/text/terminal_text.hpp"

namespace didiz::app::cli {

std::string_view ansi_start(Style style) {
  switch (style) {
    case Style::kHeader:
    case Style::kUsage: return "\x1b[1m\x1b[32m";
    case Style::kError: return "\x1b[1m\x1b[31m";
    case Style::kLiteral: return "\x1b[1m\x1b[36m";
    case Style::kPlaceholder: return "\x1b[36m";
    case Style::kValid: return "\x1b[32m";
    case Style::kInvalid: return "\x1b[33m";
    case Style::kPlain:
    case Style::kContext: return "";
  }
  return "";
}

StyledString& StyledString::append(std::string_view text, Style style) {
  if (text.empty()) return *this;
  if (!spans_.empty() && spans_.back().style == style) {
    spans_.back().text.append(text);
  } else {
    spans_.push_back({style, std::string(text)});
  }
  return *this;
}

StyledString& StyledString::append(const StyledString& other) {
  for (const auto& span : other.spans_) append(span.text, span.style);
  return *this;
}

std::size_t StyledString::width() const {
  std::size_t n = 0;
  for (const auto& span : spans_) {
    for (char c : span.text) {
      if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
    }
  }
  return n;
}

std::string StyledString::render(bool ansi) const {
  std::string out;
  for (const auto& span : spans_) {
    // A span may quote what the operator typed: its control characters are
    // shown, so that only the styles below ever reach the terminal as codes.
    const std::string text = core::text::escape_controls(span.text, {.line_feed = true, .tab = true});
    const std::string_view start = ansi ? ansi_start(span.style) : std::string_view();
    if (start.empty()) {
      out += text;
      continue;
    }
    // Escapes never straddle a line break, so a pager that cuts lines keeps the
    // colours of each line intact.
    std::size_t pos = 0;
    while (pos <= text.size()) {
      const std::size_t nl = text.find('\n', pos);
      const std::size_t end = nl == std::string::npos ? text.size() : nl;
      if (end > pos) {
        out += start;
        out.append(text, pos, end - pos);
        out += "\x1b[0m";
      }
      if (nl == std::string::npos) break;
      out.push_back('\n');
      pos = nl + 1;
    }
  }
  return out;
}

}  // namespace didiz::app::cli
