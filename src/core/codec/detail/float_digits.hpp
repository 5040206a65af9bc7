#pragma once
// Shortest round-trip decimal digits of a double, shared by the JSON writer and
// the message texts. Internal to the codec.

#include <string>

namespace didiz::core::codec::detail {

// |v| == 0.<digits> x 10^point, with the fewest digits that read back to v.
// Zero gives digits "0" and point 1.
struct FloatDigits {
  bool negative = false;
  std::string digits;
  int point = 1;
};

// REQUIRES: v is finite.
FloatDigits float_digits(double v);

}  // namespace didiz::core::codec::detail
