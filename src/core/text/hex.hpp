#pragma once
// Hexadecimal text of byte strings.
//
// Stateless free functions; safe from any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace didiz::core::text {

// The value of one hexadecimal digit (0-9, a-f, A-F), or nothing.
std::optional<std::uint8_t> hex_digit_value(char c);

// Two lowercase hexadecimal digits per byte.
std::string hex_encode(std::string_view bytes);
// Appends the lowercase hexadecimal form of `bytes` to `out`.
void append_hex(std::string& out, std::string_view bytes);

// Decodes hexadecimal text (either case) into bytes. Fails with
// "odd number of digits" or "invalid character C at position N" (N zero-based,
// C the byte as written when printable, else \xNN).
Result<std::string> hex_decode(std::string_view text);

// True when `text` is non-empty and every byte is 0-9 or a-f.
bool is_lowercase_hex(std::string_view text);

}  // namespace didiz::core::text
