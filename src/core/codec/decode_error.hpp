#pragma once
// The error of the typed readers (JSON and TOML tree), and the builders of its
// message texts.
//
// A DecodeError holds the message alone ("missing field `x`"); where the JSON
// reader knows where it stopped, the line and column; where the TOML reader
// knows the offending key or value, its byte range and the key path from the
// root. display() gives the text that stores and commands show: the message
// followed by " at line L column C" when a line is known.
//
// Lines are 1-based; the column is the count of bytes read on that line when
// the reader stopped (0 when it stopped right after a line feed or at the start).
//
// Thread-safety: plain value type.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/codec/toml_value.hpp"
#include "core/error.hpp"

namespace didiz::core::codec {

struct Position {
  std::uint32_t line = 1;
  std::uint32_t column = 0;
  friend bool operator==(const Position&, const Position&) = default;
};

struct DecodeError {
  std::string message;
  std::optional<Position> position;    // JSON input
  std::optional<ByteRange> span;       // TOML input: the key or value at fault
  std::vector<std::string> key_path;   // TOML input: outermost key first

  // The message, then " at line L column C" when a position is known.
  std::string display() const;
  // As a core error of kind kDecodeErrorKind whose message is display().
  core::Error to_error() const;
};

inline constexpr std::string_view kDecodeErrorKind = "codec.decode";

// Builders of the shared message texts. `expected` lists read "`a`",
// "`a` or `b`" or "one of `a`, `b`, `c`" by their length (nothing at all for an
// empty list: "there are no fields" / "there are no variants" as the callers use).
namespace msg {
// Texts of the TOML side that its parser and value conversions share.
inline constexpr std::string_view kIntegerOverflowed = "integer number overflowed";
inline constexpr std::string_view kFloatOverflowed = "floating-point number overflowed";
// A generic TOML value holds signed 64-bit integers only.
inline constexpr std::string_view kU64TooLarge = "u64 value was too large";

std::string expected_list(std::span<const std::string_view> names);
std::string missing_field(std::string_view name);
std::string duplicate_field(std::string_view name);
std::string unknown_field(std::string_view name, std::span<const std::string_view> expected);
std::string unknown_variant(std::string_view name, std::span<const std::string_view> expected);
std::string invalid_type(std::string_view unexpected, std::string_view expected);
std::string invalid_value(std::string_view unexpected, std::string_view expected);
std::string invalid_length(std::size_t length, std::string_view expected);

// Descriptions of what was found, for invalid_type/invalid_value.
std::string unexpected_string(std::string_view s);      // string "..."
std::string unexpected_signed(std::int64_t v);          // integer `v`
std::string unexpected_unsigned(std::uint64_t v);       // integer `v`
std::string unexpected_float(double v);                 // floating point `v` (always with a point)
std::string unexpected_bool(bool v);                    // boolean `v`
// "integer `N` as i128", or "... as u128" when beyond the signed 128-bit range.
std::string unexpected_big_integer(const TomlInteger& v);

// A finite double as a message shows it: plain decimal notation (never an
// exponent) with at least one digit after the point, shortest round-trip digits.
std::string float_for_message(double v);
}  // namespace msg

}  // namespace didiz::core::codec
