#pragma once
// Numbers in upstream header values, read strictly: decimal digits only, an
// optional leading "+", no blanks, no overflow.

#include <cstdint>
#include <optional>
#include <string_view>

namespace didiz::upstream {

inline std::optional<std::uint64_t> parse_header_u64(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    auto digit = static_cast<std::uint64_t>(c - '0');
    if (n > (UINT64_MAX - digit) / 10) return std::nullopt;
    n = n * 10 + digit;
  }
  return n;
}

}  // namespace didiz::upstream
