// Hexadecimal, percent-encoding, form encoding and UTF-8 checks.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/text/hex.hpp"
#include "core/text/percent.hpp"
#include "core/text/utf8.hpp"

namespace didiz::core::text {
namespace {

TEST(Hex, EncodesLowercaseAndDecodesEitherCase) {
  const std::string bytes("\x00\x7f\x80\xff\xab", 5);
  EXPECT_EQ(hex_encode(bytes), "007f80ffab");
  EXPECT_EQ(hex_decode("007F80FFab").value(), bytes);
  EXPECT_EQ(hex_decode("").value(), "");
}

TEST(Hex, RefusesOddLengthAndForeignCharacters) {
  const std::pair<std::string, std::string> cases[] = {
      {"abc", "odd number of digits"},
      {"0g", "invalid character g at position 1"},
      {"00 0", "invalid character   at position 2"},
      {std::string("0\x01", 2), "invalid character \\x01 at position 1"},
  };
  for (const auto& [text, message] : cases) {
    auto r = hex_decode(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().message(), message);
  }
  EXPECT_TRUE(is_lowercase_hex("09af"));
  EXPECT_FALSE(is_lowercase_hex("09aF"));
  EXPECT_FALSE(is_lowercase_hex(""));
}

TEST(Percent, DecodeKeepsMalformedEscapesAsWritten) {
  const std::pair<std::string, std::string> cases[] = {
      {"a%20b", "a b"}, {"%e9", "\xe9"},  {"%E9", "\xe9"}, {"%", "%"},      {"%4", "%4"},
      {"%zz", "%zz"},   {"100%", "100%"}, {"a+b", "a+b"},  {"%%41", "%A"}, {"%2F", "/"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(percent_decode(in), out) << in;
}

TEST(Percent, FormSerializerMatchesBrowsers) {
  std::string out;
  form_urlencode(out, "a b*-._~!/é+&=");
  EXPECT_EQ(out, "a+b*-._%7E%21%2F%C3%A9%2B%26%3D");
  EXPECT_EQ(form_urlencoded_serialize({{"scope", "repository:demo:pull"}, {"q", "x y"}}),
            "scope=repository%3Ademo%3Apull&q=x+y");
  EXPECT_EQ(form_urlencoded_serialize({}), "");
}

TEST(Percent, FormParserSplitsDecodesAndReplacesInvalidUtf8) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  const std::pair<std::string, Pairs> cases[] = {
      {"", {}},
      {"&&", {}},
      {"a=1&b=2", {{"a", "1"}, {"b", "2"}}},
      {"a&b=", {{"a", ""}, {"b", ""}}},
      {"a=1=2", {{"a", "1=2"}}},
      {"x+y=%41+%42", {{"x y", "A B"}}},
      {"=v", {{"", "v"}}},
      {"k=%2B%26", {{"k", "+&"}}},
      {"k=%FF", {{"k", "\xef\xbf\xbd"}}},
      {"k=%zz&k=2", {{"k", "%zz"}, {"k", "2"}}},
  };
  for (const auto& [query, pairs] : cases) EXPECT_EQ(form_urlencoded_parse(query), pairs) << query;
}

TEST(Percent, SetsEncodeWhatTheyNameAndAllNonAscii) {
  std::string out;
  percent_encode(out, "a b\"#<>?`{}/é\x7f", kPathSet);
  EXPECT_EQ(out, "a%20b%22%23%3C%3E%3F%60%7B%7D/%C3%A9%7F");
  out.clear();
  percent_encode(out, "u:p@h", kUserinfoSet);
  EXPECT_EQ(out, "u%3Ap%40h");
  out.clear();
  percent_encode(out, "'x'", kSpecialQuerySet);
  EXPECT_EQ(out, "%27x%27");
  out.clear();
  percent_encode(out, "'x'", kQuerySet);
  EXPECT_EQ(out, "'x'");
}

TEST(Utf8, ValidatesAndReplacesMaximalSubparts) {
  EXPECT_TRUE(is_valid_utf8("plain é 😀"));
  const std::string invalid[] = {"\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xe2\x82", "\x80", "\xff"};
  for (const auto& s : invalid) EXPECT_FALSE(is_valid_utf8(s));
  // A truncated three-byte sequence is one replacement; a stray continuation
  // byte and a byte that can never start a sequence are one each.
  EXPECT_EQ(utf8_lossy("a\xe2\x82z"), "a\xef\xbf\xbdz");
  EXPECT_EQ(utf8_lossy("\x80\xff"), "\xef\xbf\xbd\xef\xbf\xbd");
  EXPECT_EQ(utf8_lossy("\xed\xa0\x80"), "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd");
}

}  // namespace
}  // namespace didiz::core::text
