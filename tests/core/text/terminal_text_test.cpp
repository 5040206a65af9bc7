// Text bound for a terminal: controls shown as escapes, long lines cut.

#include <gtest/gtest.h>

#include "core/text/terminal_text.hpp"

namespace didiz::core::text {
namespace {

TEST(TerminalText, EscapesControlsAndBadBytes) {
  struct Case {
    std::string in;
    KeptControls keep;
    std::string out;
  };
  const Case cases[] = {
      {"plain caf\xc3\xa9", {}, "plain caf\xc3\xa9"},
      {"\x1b[2Jclear", {}, "\\u{1b}[2Jclear"},
      {"a\tb\nc\rd", {}, "a\\u{9}b\\u{a}c\\u{d}d"},
      {"a\tb\nc\rd", {.line_feed = true, .tab = true}, "a\tb\nc\\u{d}d"},
      {std::string("nul\0x", 5), {}, "nul\\u{0}x"},
      {"del\x7f c1\xc2\x9b", {}, "del\\u{7f} c1\\u{9b}"},
      {"bad\xff\xc3", {}, "bad\\xff\\xc3"},
      // Format characters are not controls and are left as they are.
      {"rtl\xe2\x80\xae", {}, "rtl\xe2\x80\xae"},
  };
  for (const Case& c : cases) EXPECT_EQ(escape_controls(c.in, c.keep), c.out) << c.in;
  EXPECT_TRUE(has_control("a\tb"));
  EXPECT_TRUE(has_control("a\xc2\x85"));
  EXPECT_FALSE(has_control("caf\xc3\xa9 \xe2\x80\xae"));
}

TEST(TerminalText, CutsLongLinesByCodePoints) {
  EXPECT_EQ(cut_long_lines("short\nlines", 5), "short\nlines");
  EXPECT_EQ(cut_long_lines("abcdefgh\nxy\n", 5), "abcde ... (3 more characters)\nxy\n");
  EXPECT_EQ(cut_long_lines("\xc3\xa9\xc3\xa9\xc3\xa9", 2), "\xc3\xa9\xc3\xa9 ... (1 more character)");
  EXPECT_EQ(first_code_points("\xc3\xa9xy", 2), "\xc3\xa9x");
  EXPECT_EQ(last_code_points("ab\xc3\xa9", 1), "\xc3\xa9");
  EXPECT_EQ(count_code_points("a\xc3\xa9\xff"), 3u);
}

}  // namespace
}  // namespace didiz::core::text
