#pragma once
// Builds long texts for the length rules: `unit` written `n` times.
#include <string>
#include <string_view>

namespace didiz::identity::test_support {

inline std::string repeat(std::string_view unit, std::size_t n) {
  std::string s;
  s.reserve(unit.size() * n);
  for (std::size_t i = 0; i < n; ++i) s += unit;
  return s;
}

}  // namespace didiz::identity::test_support
