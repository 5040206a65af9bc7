// Texts of JSON syntax errors. The SAX parser says only where it stopped; the
// text says what was expected there, found by a small rescan of the input up to
// that point (error path only).

#include <vector>

#include "core/codec/detail/json_syntax.hpp"

namespace didiz::core::codec::detail {

namespace {

enum class Expect : std::uint8_t {
  kValue,          // a value (document start, after `[`, `:` or `,` in an array)
  kFirstElement,   // after `[`: a value or `]`
  kFirstKey,       // after `{`: a key or `}`
  kKey,            // after `,` in an object
  kColon,          // after a key
  kAfterValue,     // `,` or the closing bracket (or the end of the document)
};

struct ScanState {
  std::vector<char> open;  // '[' or '{'
  Expect expect = Expect::kValue;
  bool in_string = false;
  bool in_scalar = false;   // inside a number or literal
  bool after_comma = false;
};

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_scalar_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' ||
         c == '+' || c == '.';
}

// True when the six bytes before `offset` are an escape \uD800..\uDBFF.
bool follows_leading_surrogate(std::string_view t, std::size_t offset) {
  if (offset < 6 || t[offset - 6] != '\\' || t[offset - 5] != 'u') return false;
  const char a = t[offset - 4], b = t[offset - 3];
  return (a == 'd' || a == 'D') && (b == '8' || b == '9' || b == 'a' || b == 'A' || b == 'b' || b == 'B');
}

void after_value(ScanState& s) {
  s.expect = Expect::kAfterValue;
  s.after_comma = false;
}

// Advances over [0, end) of well-formed input (the parser accepted it).
ScanState scan(std::string_view t, std::size_t end) {
  ScanState s;
  bool string_is_key = false;
  for (std::size_t i = 0; i < end; ++i) {
    const char c = t[i];
    if (s.in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        s.in_string = false;
        if (string_is_key) {
          s.expect = Expect::kColon;
        } else {
          after_value(s);
        }
      }
      continue;
    }
    if (s.in_scalar) {
      if (is_scalar_char(c)) continue;
      s.in_scalar = false;
      after_value(s);
    }
    if (is_space(c)) continue;
    switch (c) {
      case '"':
        s.in_string = true;
        string_is_key = s.expect == Expect::kKey || s.expect == Expect::kFirstKey;
        break;
      case '[':
        s.open.push_back('[');
        s.expect = Expect::kFirstElement;
        break;
      case '{':
        s.open.push_back('{');
        s.expect = Expect::kFirstKey;
        break;
      case ']':
      case '}':
        if (!s.open.empty()) s.open.pop_back();
        after_value(s);
        break;
      case ':':
        s.expect = Expect::kValue;
        break;
      case ',':
        s.expect = !s.open.empty() && s.open.back() == '{' ? Expect::kKey : Expect::kValue;
        s.after_comma = true;
        break;
      default:
        s.in_scalar = true;
        break;
    }
  }
  return s;
}

}  // namespace

std::string describe_syntax_error(std::string_view text, std::size_t offset) {
  if (offset > text.size()) offset = text.size();
  ScanState s = scan(text, offset);
  const bool eof = offset >= text.size();
  if (s.in_string) {
    if (eof) return "EOF while parsing a string";
    const auto c = static_cast<unsigned char>(text[offset]);
    if (c < 0x20) return "control character (\\u0000-\\u001F) found while parsing a string";
    if (follows_leading_surrogate(text, offset)) return "lone leading surrogate in hex escape";
    if (c == '\\' || offset > 0) {
      // The parser stops at the backslash or inside the escape it refuses.
      for (std::size_t i = offset + 1; i-- > 0 && i + 6 > offset;) {
        if (text[i] == '\\') return "invalid escape";
      }
    }
    return "invalid unicode code point";
  }
  if (s.in_scalar) return eof ? "EOF while parsing a value" : "invalid number";
  if (eof) {
    if (s.expect == Expect::kValue || s.expect == Expect::kKey || s.open.empty()) {
      return "EOF while parsing a value";
    }
    return s.open.back() == '[' ? "EOF while parsing a list" : "EOF while parsing an object";
  }
  const char c = text[offset];
  switch (s.expect) {
    case Expect::kValue:
    case Expect::kFirstElement:
      if (s.after_comma && c == ']') return "trailing comma";
      if ((c >= '0' && c <= '9') || c == '-') return "invalid number";
      if (c == 't' || c == 'f' || c == 'n') return "expected ident";
      return "expected value";
    case Expect::kFirstKey:
    case Expect::kKey:
      if (s.after_comma && c == '}') return "trailing comma";
      return "key must be a string";
    case Expect::kColon:
      return "expected `:`";
    case Expect::kAfterValue:
      if (s.open.empty()) return "trailing characters";
      return s.open.back() == '[' ? "expected `,` or `]`" : "expected `,` or `}`";
  }
  return "syntax error";
}

}  // namespace didiz::core::codec::detail
