#include "core/quote.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>

using didiz::core::debug_quote;

TEST(DebugQuote, EscapesWhatCouldHideTheTextsBounds) {
  const std::pair<std::string, std::string> cases[] = {
      {"", R"("")"},
      {"main", R"("main")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {std::string("n\0t\tr\rn\n", 8), R"("n\0t\tr\rn\n")"},
      {"bell\x07" "del\x7f", R"("bell\u{7}del\u{7f}")"},
      {"caf\xc3\xa9 \xe2\x9c\x93", "\"caf\xc3\xa9 \xe2\x9c\x93\""},   // printable non-ASCII stays
      {"nb\xc2\xa0sp", R"("nb\u{a0}sp")"},                            // no-break space
      {"z\xe2\x80\x8bw", R"("z\u{200b}w")"},                          // zero-width space (format)
      {"ls\xe2\x80\xa8", R"("ls\u{2028}")"},                          // line separator
      {"pu\xee\x80\x80", R"("pu\u{e000}")"},                          // private use
      {"e\xcc\x81", R"("e\u{301}")"},                                 // combining acute accent
      {"bad\xff\xfe", R"("bad\xff\xfe")"},                            // not UTF-8
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(debug_quote(text), expected) << expected;
}
