#pragma once
// Scalar literals of a TOML document: integers, floats and dates/times.
//
// The document parser cuts a literal out of the text and hands it here; these
// functions check its grammar and range and return its value, or a short
// message for the parser to place at the literal's position.
//
// Stateless free functions; safe from any thread.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/codec/toml_value.hpp"
#include "core/error.hpp"

namespace didiz::config::toml {


// Parses a decimal, hexadecimal (0x), octal (0o) or binary (0b) integer with
// TOML's underscore and sign rules. A value outside [-2^127, 2^128 - 1] fails
// with "integer number overflowed".
core::Result<core::codec::TomlInteger> parse_integer(std::string_view text);

// Parses a float literal (fraction and/or exponent, inf, nan, signed). A finite
// literal too large for a double fails with "floating-point number overflowed".
core::Result<double> parse_float(std::string_view text);

// True when `text` has the shape of a float rather than an integer literal.
bool looks_like_float(std::string_view text);

// Parses an offset date-time, local date-time, local date or local time; which
// parts the result holds says which kind it is. Seconds may be left out (TOML
// 1.1) and then read as zero. REQUIRES: `text` is the whole literal, a space
// separator between date and time included.
core::Result<core::codec::TomlDateTime> parse_datetime(std::string_view text);

}  // namespace didiz::config::toml
