// Numbers of schema keywords: whole doubles inside the signed range are written
// as integers, every other double as the JSON writer writes it.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "core/codec/schema_number.hpp"

namespace didiz::core::codec {
namespace {

std::string render(SchemaNumber n) {
  std::string out;
  JsonWriter w(out);
  write_schema_number(w, n);
  return out;
}

TEST(SchemaNumber, WholeDoublesInSignedRangeAreIntegers) {
  constexpr double kTwo63 = 9223372036854775808.0;
  struct Case {
    SchemaNumber n;
    std::string out;
  };
  const Case cases[] = {
      {{5.0}, "5"},
      {{-0.0}, "0"},
      {{0.0}, "0"},
      {{-7.0}, "-7"},
      {{1e15}, "1000000000000000"},
      {{-kTwo63}, "-9223372036854775808"},
      {{std::nextafter(kTwo63, 0.0)}, "9223372036854774784"},
      // Outside the signed range, fractional or not finite: the float forms.
      {{kTwo63}, "9.223372036854776e18"},
      {{std::nextafter(-kTwo63, -1e300)}, "-9.223372036854778e18"},
      {{2.5}, "2.5"},
      {{-0.5}, "-0.5"},
      {{1e300}, "1e300"},
      {{std::numeric_limits<double>::infinity()}, "null"},
      {{-std::numeric_limits<double>::infinity()}, "null"},
      {{std::nan("")}, "null"},
      // Integers keep their own form.
      {{std::int64_t{-1}}, "-1"},
      {{std::numeric_limits<std::int64_t>::min()}, "-9223372036854775808"},
      {{std::numeric_limits<std::uint64_t>::max()}, "18446744073709551615"},
  };
  for (const Case& c : cases) EXPECT_EQ(render(c.n), c.out);
}

TEST(SchemaNumber, OtherFloatsKeepTheirPoint) {
  // Only the schema number drops the ".0"; the writer's own float form stays.
  std::string out;
  JsonWriter w(out);
  w.floating(5.0);
  EXPECT_EQ(out, "5.0");
}

}  // namespace
}  // namespace didiz::core::codec
