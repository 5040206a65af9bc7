// A command line may carry control characters (pasted text, a hostile
// wrapper script): the reports that quote it show them as escapes, in plain
// and in coloured output alike.

#include <gtest/gtest.h>

#include "app/cli/cli_test_support.hpp"
#include "app/cli/styled.hpp"

namespace didiz::app::cli {
namespace {

using test_support::run_cli;

TEST(TypedControls, ReportsShowThemAsEscapes) {
  const std::vector<std::vector<std::string>> lines = {
      {"serve", "--port", "\x1b[2J"},
      {"serve", "--bogus\x1b]0;t\x07"},
      {"no\x1b[2Jcommand"},
  };
  for (const auto& args : lines) {
    auto r = run_cli(args);
    ASSERT_FALSE(r.has_value()) << test_support::joined(args);
    for (bool colour : {false, true}) {
      const std::string out = r.error().output.render(colour);
      EXPECT_NE(out.find("\\u{1b}"), std::string::npos) << out;
      // The only escape characters left are the styles' own ("\x1b[...m").
      for (std::size_t at = out.find('\x1b'); at != std::string::npos; at = out.find('\x1b', at + 1)) {
        ASSERT_TRUE(colour) << out;
        const std::size_t m = out.find('m', at);
        ASSERT_NE(m, std::string::npos);
        EXPECT_EQ(out.substr(at, 2), "\x1b[") << out;
        EXPECT_LE(m - at, 5u) << out;
      }
      EXPECT_EQ(out.find('\x07'), std::string::npos);
    }
  }
  StyledString s;
  s.append("a\tb\nc\x1b", Style::kLiteral);
  EXPECT_EQ(s.render(false), "a\tb\nc\\u{1b}");
  EXPECT_EQ(s.render(true), "\x1b[1m\x1b[36ma\tb\x1b[0m\n\x1b[1m\x1b[36mc\\u{1b}\x1b[0m");
}

}  // namespace
}  // namespace didiz::app::cli
