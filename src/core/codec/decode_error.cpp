#include "core/codec/decode_error.hpp"

#include <cmath>

#include <fmt/format.h>

#include "core/codec/detail/float_digits.hpp"
#include "core/quote.hpp"

namespace didiz::core::codec {

std::string DecodeError::display() const {
  if (!position) return message;
  return fmt::format("{} at line {} column {}", message, position->line, position->column);
}

core::Error DecodeError::to_error() const { return core::Error(display(), std::string(kDecodeErrorKind)); }

namespace msg {

std::string expected_list(std::span<const std::string_view> names) {
  std::string out;
  if (names.size() == 1) return fmt::format("`{}`", names[0]);
  if (names.size() == 2) return fmt::format("`{}` or `{}`", names[0], names[1]);
  out = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += '`';
    out += names[i];
    out += '`';
  }
  return out;
}

std::string missing_field(std::string_view name) { return fmt::format("missing field `{}`", name); }

std::string duplicate_field(std::string_view name) { return fmt::format("duplicate field `{}`", name); }

std::string unknown_field(std::string_view name, std::span<const std::string_view> expected) {
  if (expected.empty()) return fmt::format("unknown field `{}`, there are no fields", name);
  return fmt::format("unknown field `{}`, expected {}", name, expected_list(expected));
}

std::string unknown_variant(std::string_view name, std::span<const std::string_view> expected) {
  if (expected.empty()) return fmt::format("unknown variant `{}`, there are no variants", name);
  return fmt::format("unknown variant `{}`, expected {}", name, expected_list(expected));
}

std::string invalid_type(std::string_view unexpected, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", unexpected, expected);
}

std::string invalid_value(std::string_view unexpected, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", unexpected, expected);
}

std::string invalid_length(std::size_t length, std::string_view expected) {
  return fmt::format("invalid length {}, expected {}", length, expected);
}

std::string unexpected_string(std::string_view s) { return "string " + core::debug_quote(s); }
std::string unexpected_signed(std::int64_t v) { return fmt::format("integer `{}`", v); }
std::string unexpected_unsigned(std::uint64_t v) { return fmt::format("integer `{}`", v); }
std::string unexpected_float(double v) { return fmt::format("floating point `{}`", float_for_message(v)); }
std::string unexpected_bool(bool v) { return fmt::format("boolean `{}`", v ? "true" : "false"); }

std::string unexpected_big_integer(const TomlInteger& v) {
  return fmt::format("integer `{}` as {}", v.to_string(), v.fits_i128() ? "i128" : "u128");
}

std::string float_for_message(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  detail::FloatDigits fd = detail::float_digits(v);
  std::string out = fd.negative ? "-" : "";
  const std::string& d = fd.digits;
  const int len = static_cast<int>(d.size());
  const int kk = fd.point;
  if (kk <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += d;
  } else if (kk >= len) {
    out += d;
    out.append(static_cast<std::size_t>(kk - len), '0');
    out += ".0";
  } else {
    out.append(d, 0, static_cast<std::size_t>(kk));
    out += '.';
    out.append(d, static_cast<std::size_t>(kk));
  }
  return out;
}

}  // namespace msg
}  // namespace didiz::core::codec
