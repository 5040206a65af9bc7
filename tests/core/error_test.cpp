#include "core/error.hpp"

#include <gtest/gtest.h>

using didiz::core::Error;
using didiz::core::render_error_report;

TEST(ErrorReport, Shapes) {
  struct Case {
    Error error;
    const char* expected;
  };
  const Case cases[] = {
      {Error("plain"), "Error: plain\n"},
      {Error("io failed").context("write OpenAPI schema"),
       "Error: write OpenAPI schema\n\nCaused by:\n    io failed\n"},
      {Error("c").context("b").context("a").context("top"),
       "Error: top\n\nCaused by:\n    0: a\n    1: b\n    2: c\n"},
      // Later lines of a multi-line cause stand under its first line; the
      // outermost message is written as it is.
      {Error("line one\nline two").context("read the file"),
       "Error: read the file\n\nCaused by:\n    line one\n    line two\n"},
      {Error("x\ny").context("inner\nsecond").context("top\nlines"),
       "Error: top\nlines\n\nCaused by:\n    0: inner\n       second\n    1: x\n       y\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(render_error_report(c.error), c.expected);
}

TEST(ErrorReport, IndexesAlignInFiveColumns) {
  Error e("cause 11");
  for (int i = 10; i >= 0; --i) e = std::move(e).context("cause " + std::to_string(i));
  const std::string report = render_error_report(std::move(e).context("top"));
  EXPECT_NE(report.find("\n    0: cause 0\n"), std::string::npos);
  EXPECT_NE(report.find("\n   10: cause 10\n"), std::string::npos);
  EXPECT_NE(report.find("\n   11: cause 11\n"), std::string::npos);
}

TEST(ErrorChain, KindsAndContext) {
  Error inner("gone", "not_found");
  Error outer = inner.context("open the file").context("restore");
  EXPECT_TRUE(outer.chain_has_kind("not_found"));
  EXPECT_FALSE(outer.chain_has_kind("other"));
  EXPECT_EQ(outer.chain(), (std::vector<std::string>{"restore", "open the file", "gone"}));
  didiz::core::Result<int> r = didiz::core::fail("bad");
  auto w = didiz::core::with_context(std::move(r), "parse");
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().message(), "parse");
  EXPECT_EQ(w.error().cause()->message(), "bad");
}
