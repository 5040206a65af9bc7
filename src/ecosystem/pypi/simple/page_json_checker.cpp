#include "ecosystem/pypi/simple/page_json_checker.hpp"

#include "core/text/hex.hpp"

namespace didiz::pypi {

namespace {

bool is_blank(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

}  // namespace

void StrictJsonChecker::feed(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* end = p + bytes.size();
  while (p != end) {
    if (state_ == State::kError) return;
    if (state_ == State::kString && str_ == Str::kPlain) {
      // Printable ASCII other than the quote and the backslash changes nothing.
      while (p != end && *p >= 0x20 && *p < 0x80 && *p != '"' && *p != '\\') ++p;
      if (p == end) return;
    }
    if (!step(*p)) state_ = State::kError;
    ++p;
  }
}

bool StrictJsonChecker::step(unsigned char c) {
  switch (state_) {
    case State::kValue:
      return is_blank(c) || start_value(c);
    case State::kFirstElement:
      if (is_blank(c)) return true;
      if (c == ']') return close(c);
      return start_value(c);
    case State::kFirstKey:
    case State::kKey:
      if (is_blank(c)) return true;
      if (c == '}' && state_ == State::kFirstKey) return close(c);
      if (c != '"') return false;
      key_ = true;
      str_ = Str::kPlain;
      state_ = State::kString;
      return true;
    case State::kColon:
      if (is_blank(c)) return true;
      if (c != ':') return false;
      state_ = State::kValue;
      return true;
    case State::kAfterValue:
      if (is_blank(c)) return true;
      if (c == ',') {
        state_ = open_.back() ? State::kKey : State::kValue;
        return true;
      }
      if (c == '}' || c == ']') return close(c);
      return false;
    case State::kString:
      return string_byte(c);
    case State::kNumber:
      return number_byte(c);
    case State::kLiteral:
      if (c != static_cast<unsigned char>(*literal_)) return false;
      ++literal_;
      return *literal_ != '\0' || end_scalar();
    case State::kDone:
      return is_blank(c);
    case State::kError:
      return false;
  }
  return false;
}

bool StrictJsonChecker::start_value(unsigned char c) {
  if (open_.empty() && c != '{') return false;
  switch (c) {
    case '{':
      open_.push_back(true);
      state_ = State::kFirstKey;
      return true;
    case '[':
      open_.push_back(false);
      state_ = State::kFirstElement;
      return true;
    case '"':
      key_ = false;
      str_ = Str::kPlain;
      state_ = State::kString;
      return true;
    case '-':
      num_ = Num::kMinus;
      state_ = State::kNumber;
      return true;
    case 't':
      literal_ = "rue";
      state_ = State::kLiteral;
      return true;
    case 'f':
      literal_ = "alse";
      state_ = State::kLiteral;
      return true;
    case 'n':
      literal_ = "ull";
      state_ = State::kLiteral;
      return true;
    default:
      if (!is_digit(c)) return false;
      num_ = c == '0' ? Num::kZero : Num::kInt;
      state_ = State::kNumber;
      return true;
  }
}

bool StrictJsonChecker::end_scalar() {
  state_ = State::kAfterValue;
  return true;
}

bool StrictJsonChecker::close(unsigned char c) {
  if (open_.empty() || open_.back() != (c == '}')) return false;
  open_.pop_back();
  state_ = open_.empty() ? State::kDone : State::kAfterValue;
  return true;
}

bool StrictJsonChecker::string_byte(unsigned char c) {
  switch (str_) {
    case Str::kPlain:
      if (c == '"') {
        if (key_) {
          state_ = State::kColon;
          return true;
        }
        return end_scalar();
      }
      if (c == '\\') {
        str_ = Str::kEscape;
        return true;
      }
      if (c < 0x20) return false;
      if (c < 0x80) return true;
      cont_lo_ = 0x80;
      cont_hi_ = 0xBF;
      if (c >= 0xC2 && c <= 0xDF) {
        utf8_left_ = 1;
      } else if (c >= 0xE0 && c <= 0xEF) {
        utf8_left_ = 2;
        if (c == 0xE0) cont_lo_ = 0xA0;  // below U+0800: overlong
        if (c == 0xED) cont_hi_ = 0x9F;  // U+D800..U+DFFF: surrogates
      } else if (c >= 0xF0 && c <= 0xF4) {
        utf8_left_ = 3;
        if (c == 0xF0) cont_lo_ = 0x90;  // below U+10000: overlong
        if (c == 0xF4) cont_hi_ = 0x8F;  // above U+10FFFF
      } else {
        return false;
      }
      str_ = Str::kUtf8;
      return true;
    case Str::kUtf8:
      if (c < cont_lo_ || c > cont_hi_) return false;
      cont_lo_ = 0x80;
      cont_hi_ = 0xBF;
      if (--utf8_left_ == 0) str_ = Str::kPlain;
      return true;
    case Str::kEscape:
      switch (c) {
        case '"':
        case '\\':
        case '/':
        case 'b':
        case 'f':
        case 'n':
        case 'r':
        case 't':
          str_ = Str::kPlain;
          return true;
        case 'u':
          str_ = Str::kHex;
          hex_left_ = 4;
          unit_ = 0;
          return true;
        default:
          return false;
      }
    case Str::kHex:
    case Str::kLowHex: {
      const auto v = core::text::hex_digit_value(static_cast<char>(c));
      if (!v) return false;
      unit_ = static_cast<std::uint16_t>(unit_ * 16 + *v);
      if (--hex_left_ != 0) return true;
      const bool high = unit_ >= 0xD800 && unit_ <= 0xDBFF;
      const bool low = unit_ >= 0xDC00 && unit_ <= 0xDFFF;
      if (str_ == Str::kLowHex) {
        if (!low) return false;
        str_ = Str::kPlain;
        return true;
      }
      if (low) return false;
      str_ = high ? Str::kLowBackslash : Str::kPlain;
      return true;
    }
    case Str::kLowBackslash:
      if (c != '\\') return false;
      str_ = Str::kLowU;
      return true;
    case Str::kLowU:
      if (c != 'u') return false;
      str_ = Str::kLowHex;
      hex_left_ = 4;
      unit_ = 0;
      return true;
  }
  return false;
}

bool StrictJsonChecker::number_byte(unsigned char c) {
  switch (num_) {
    case Num::kMinus:
      if (!is_digit(c)) return false;
      num_ = c == '0' ? Num::kZero : Num::kInt;
      return true;
    case Num::kZero:
    case Num::kInt:
    case Num::kFrac:
    case Num::kExpDigits:
      if (is_digit(c)) {
        if (num_ == Num::kZero) return false;  // a leading zero
        return true;
      }
      if (c == '.' && (num_ == Num::kZero || num_ == Num::kInt)) {
        num_ = Num::kDot;
        return true;
      }
      if ((c == 'e' || c == 'E') && num_ != Num::kExpDigits) {
        num_ = Num::kExp;
        return true;
      }
      // The byte after a complete number is the next token.
      end_scalar();
      return step(c);
    case Num::kDot:
      if (!is_digit(c)) return false;
      num_ = Num::kFrac;
      return true;
    case Num::kExp:
      if (c == '+' || c == '-') {
        num_ = Num::kExpSign;
        return true;
      }
      [[fallthrough]];
    case Num::kExpSign:
      if (!is_digit(c)) return false;
      num_ = Num::kExpDigits;
      return true;
  }
  return false;
}

}  // namespace didiz::pypi
