#include "core/codec/schema_number.hpp"

#include <cmath>

namespace didiz::core::codec {

namespace {

// -2^63 is exact as a double; 2^63 is the first value past the signed range.
constexpr double kSignedLow = -9223372036854775808.0;
constexpr double kSignedEnd = 9223372036854775808.0;

void write_double(JsonWriter& w, double v) {
  if (std::isfinite(v) && std::trunc(v) == v && v >= kSignedLow && v < kSignedEnd) {
    // -0.0 converts to 0, which is the form wanted.
    w.signed_integer(static_cast<std::int64_t>(v));
    return;
  }
  w.floating(v);  // the float form, or null for a NaN or an infinity
}

}  // namespace

void write_schema_number(JsonWriter& w, const SchemaNumber& n) {
  if (const auto* i = std::get_if<std::int64_t>(&n.value)) {
    w.signed_integer(*i);
  } else if (const auto* u = std::get_if<std::uint64_t>(&n.value)) {
    w.unsigned_integer(*u);
  } else {
    write_double(w, std::get<double>(n.value));
  }
}

}  // namespace didiz::core::codec
