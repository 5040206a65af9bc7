#include "core/text/ascii_case.hpp"

#include <gtest/gtest.h>

namespace didiz::core::text {
namespace {

TEST(AsciiCase, OnlyAsciiLettersFold) {
  static_assert(ascii_iequals("Cache-Control", "cache-control"));
  struct Case {
    std::string_view a, b;
    bool equal;
  };
  const Case cases[] = {
      {"MAX-AGE", "max-age", true},
      {"", "", true},
      {"a", "", false},
      {"no-store", "no-stor", false},
      {"\xC3\x89", "\xC3\xA9", false},  // É and é: UTF-8 bytes are not folded
      {"[", "{", false},                // 0x5B and 0x7B differ by the case bit but are not letters
      {"@", "`", false},
  };
  for (const auto& c : cases) EXPECT_EQ(ascii_iequals(c.a, c.b), c.equal) << c.a << " / " << c.b;
}

}  // namespace
}  // namespace didiz::core::text
