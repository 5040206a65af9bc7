#pragma once
// ASCII case folding for protocol names (header and directive names, HTML
// element and attribute names, file extensions). Only A-Z fold; every other
// byte, non-ASCII included, compares as it is.
//
// Thread-safety: pure functions.

#include <algorithm>
#include <string_view>

namespace didiz::core::text {

// `c` with A-Z mapped to a-z.
constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

// True when `a` and `b` have the same length and equal bytes after ascii_lower.
constexpr bool ascii_iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

}  // namespace didiz::core::text
