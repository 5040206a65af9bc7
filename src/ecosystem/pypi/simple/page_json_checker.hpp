#pragma once
// A strict RFC 8259 checker for a JSON document whose root must be an object,
// fed in pieces of any size (one byte at a time is allowed).
//
// It remembers nothing of the document but its open containers and where it
// is inside the current token, so it runs beside a streaming rewrite of the
// same bytes and gives its verdict at the end. It refuses what the grammar
// refuses: a root that is not an object, trailing commas, numbers with leading
// zeros or without digits after "." or an exponent, control bytes in strings,
// unknown escapes, lone or unpaired surrogate escapes, and bytes that are not
// well-formed UTF-8 (overlong forms, encoded surrogates and code points above
// U+10FFFF included). Once an error is seen further bytes are ignored. Blank
// bytes are allowed after the root; anything else there is an error.
//
// The verdict depends only on the bytes, never on how they were cut.
//
// Thread-safety: one checker per document; no shared state.

#include <cstdint>
#include <string_view>
#include <vector>

namespace didiz::pypi {

class StrictJsonChecker {
 public:
  // Checks the next bytes of the document.
  void feed(std::string_view bytes);

  // True once a byte broke the grammar.
  bool failed() const { return state_ == State::kError; }
  // True when the root object has closed and nothing but blanks followed.
  bool complete() const { return state_ == State::kDone; }

 private:
  enum class State : std::uint8_t {
    kValue,         // a value must start (the root, after ":" or after "," in an array)
    kFirstElement,  // after "[": a value or "]"
    kFirstKey,      // after "{": a member name or "}"
    kKey,           // after "," in an object: a member name
    kColon,         // after a member name
    kAfterValue,    // "," or the closing bracket of the innermost container
    kString,        // inside a string (see str_)
    kNumber,        // inside a number (see num_)
    kLiteral,       // inside true, false or null (see literal_)
    kDone,          // the root closed; only blanks may follow
    kError,
  };
  // Where inside a string.
  enum class Str : std::uint8_t {
    kPlain,
    kEscape,         // after "\"
    kHex,            // reading the four digits of a \u escape
    kLowBackslash,   // after a high surrogate: "\" must follow
    kLowU,           // after a high surrogate and "\": "u" must follow
    kLowHex,         // reading the four digits of the low surrogate
    kUtf8,           // inside a multi-byte UTF-8 sequence
  };
  // Where inside a number.
  enum class Num : std::uint8_t { kMinus, kZero, kInt, kDot, kFrac, kExp, kExpSign, kExpDigits };

  bool step(unsigned char c);
  bool start_value(unsigned char c);
  bool end_scalar();  // a string, number or literal value ended
  bool close(unsigned char c);
  bool string_byte(unsigned char c);
  bool number_byte(unsigned char c);

  State state_ = State::kValue;
  std::vector<bool> open_;  // true: object, false: array
  bool key_ = false;        // the current string is a member name
  Str str_ = Str::kPlain;
  Num num_ = Num::kMinus;
  std::uint8_t hex_left_ = 0;
  std::uint16_t unit_ = 0;
  std::uint8_t utf8_left_ = 0;
  // Allowed range of the next continuation byte (narrower for the first one
  // after some lead bytes).
  unsigned char cont_lo_ = 0x80;
  unsigned char cont_hi_ = 0xBF;
  const char* literal_ = nullptr;  // the remaining letters of a literal
};

}  // namespace didiz::pypi
