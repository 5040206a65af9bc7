#pragma once
// ASCII case folding for names in upstream answers (header names, directive
// names, HTML element and attribute names). Non-ASCII bytes compare as they are.

#include <algorithm>
#include <string_view>

namespace didiz::pypi {

constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

constexpr bool ascii_iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

}  // namespace didiz::pypi
