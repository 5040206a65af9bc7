#include "core/codec/detail/float_digits.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <system_error>

namespace didiz::core::codec::detail {

FloatDigits float_digits(double v) {
  FloatDigits out;
  out.negative = std::signbit(v);
  if (v == 0) {
    out.digits = "0";
    out.point = 1;
    return out;
  }
  // Scientific form of the shortest round-trip text: d[.ddd]e[+-]X.
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(v), std::chars_format::scientific);
  const char* p = buf;
  const char* end = res.ptr;
  int exp10 = 0;
  for (; p < end && *p != 'e'; ++p) {
    if (*p != '.') out.digits += *p;
  }
  if (p < end) std::from_chars(p + 1 + (p[1] == '+' ? 1 : 0), end, exp10);
  out.point = exp10 + 1;
  return out;
}

}  // namespace didiz::core::codec::detail
