#pragma once
// The number of a numeric schema keyword (a bound or a multiple) in the API
// description document: a signed integer, an unsigned integer or a double.
//
// Written so that a bound that happens to be held as a whole double reads as
// the integer it is: a finite double without fractional part inside the signed
// 64-bit range (at least -2^63, below 2^63) is written as an integer (5.0 as
// `5`, -0.0 as `0`); any other finite double keeps the JSON writer's float form
// (2.5 as `2.5`, 2^63 as `9.223372036854776e18`), and a NaN or infinity is `null`.
// Only this writer renders doubles so; every other float keeps its ".0".
//
// Thread-safety: plain value.

#include <cstdint>
#include <variant>

#include "core/codec/json_writer.hpp"

namespace didiz::core::codec {

struct SchemaNumber {
  std::variant<std::int64_t, std::uint64_t, double> value;
  friend bool operator==(const SchemaNumber&, const SchemaNumber&) = default;
};

// Writes `n` as one JSON value in the form above.
void write_schema_number(JsonWriter& w, const SchemaNumber& n);

}  // namespace didiz::core::codec
