#pragma once
// UTF-8 checks shared by the text helpers and the URL parser.
//
// Stateless free functions; safe from any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace didiz::core::text {

// True when `bytes` is well-formed UTF-8 (no overlongs, no surrogates, nothing
// above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// Decodes `bytes` as UTF-8, replacing every maximal ill-formed subsequence by
// U+FFFD, the way browsers and form decoders do; never fails.
std::string utf8_lossy(std::string_view bytes);

// One decoded code point and the number of bytes it took.
struct CodePoint {
  char32_t value;
  std::size_t length;
};

// Decodes the well-formed code point at the start of `bytes`, or nothing when
// the sequence there is ill-formed or `bytes` is empty.
std::optional<CodePoint> decode_utf8(std::string_view bytes);

// Appends the UTF-8 form of `cp` (REQUIRES: a scalar value).
void append_utf8(std::string& out, char32_t cp);

}  // namespace didiz::core::text
