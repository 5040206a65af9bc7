#include "core/text/hex.hpp"

#include <fmt/format.h>

namespace didiz::core::text {

namespace {
constexpr char kLowerDigits[] = "0123456789abcdef";
}

std::optional<std::uint8_t> hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<std::uint8_t>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<std::uint8_t>(c - 'A' + 10);
  return std::nullopt;
}

void append_hex(std::string& out, std::string_view bytes) {
  const std::size_t base = out.size();
  out.resize(base + bytes.size() * 2);
  char* p = out.data() + base;
  for (unsigned char b : bytes) {
    *p++ = kLowerDigits[b >> 4];
    *p++ = kLowerDigits[b & 0x0F];
  }
}

std::string hex_encode(std::string_view bytes) {
  std::string out;
  append_hex(out, bytes);
  return out;
}

Result<std::string> hex_decode(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!hex_digit_value(text[i])) {
      const auto b = static_cast<unsigned char>(text[i]);
      const std::string shown =
          (b >= 0x20 && b < 0x7F) ? std::string(1, static_cast<char>(b)) : fmt::format("\\x{:02x}", b);
      return fail(fmt::format("invalid character {} at position {}", shown, i), "invalid_hex");
    }
  }
  if (text.size() % 2 != 0) return fail("odd number of digits", "invalid_hex");
  std::string out(text.size() / 2, '\0');
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<char>((*hex_digit_value(text[2 * i]) << 4) | *hex_digit_value(text[2 * i + 1]));
  }
  return out;
}

bool is_lowercase_hex(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace didiz::core::text
