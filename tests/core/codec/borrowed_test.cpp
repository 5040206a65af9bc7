// Strings read in place: accepted only when written without escapes, and then
// views into the caller's text.

#include "core/codec/borrowed.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace didiz::core::codec {
namespace {

struct Lent {
  BorrowedStr kind;
  std::map<std::string_view, Value> claims;
};

constexpr auto describe(Tag<Lent>) {
  return record<Lent>("Lent", field("kind", &Lent::kind), field("claims", &Lent::claims));
}

bool points_into(std::string_view view, const std::string& text) {
  return view.data() >= text.data() && view.data() + view.size() <= text.data() + text.size();
}

TEST(BorrowedStringTest, UnescapedStringsAreViewsOfTheInput) {
  const std::string text = R"({"kind":"GitHub","claims":{"ref":"refs/heads/main","n":[1,"\u0041"],"":null}})";
  auto r = read_json<Lent>(text);
  ASSERT_TRUE(r.has_value()) << r.error().display();
  EXPECT_EQ(r->kind.text, "GitHub");
  EXPECT_TRUE(points_into(r->kind.text, text));
  ASSERT_EQ(r->claims.size(), 3u);
  for (const auto& [key, value] : r->claims) EXPECT_TRUE(points_into(key, text)) << key;
  // Values inside the map are ordinary JSON values: escapes are fine there.
  EXPECT_EQ(write_json(r->claims.at("n")), R"([1,"A"])");
  // Written back as JSON strings.
  EXPECT_EQ(write_json(*r), R"({"kind":"GitHub","claims":{"":null,"n":[1,"A"],"ref":"refs/heads/main"}})");
}

TEST(BorrowedStringTest, EscapedStringsAreRefused) {
  struct {
    std::string input;
    std::string display;
  } cases[] = {
      {R"({"kind":"\u0061","claims":{}})",
       "invalid type: string \"a\", expected a borrowed string at line 1 column 16"},
      {R"({"kind":"a\/b","claims":{}})", "invalid type: string \"a/b\", expected a borrowed string at line 1 column 14"},
      {R"({"kind":"ab\n","claims":{}})",
       "invalid type: string \"ab\\n\", expected a borrowed string at line 1 column 14"},
      {R"({"kind":"x","claims":{"r\u0065f":1}})",
       "invalid type: string \"ref\", expected a borrowed string at line 1 column 32"},
      {R"({"kind":7,"claims":{}})", "invalid type: integer `7`, expected a borrowed string at line 1 column 9"},
      {R"({"kind":"x","claims":[]})", "invalid type: sequence, expected a map at line 1 column 22"},
  };
  for (const auto& c : cases) {
    auto r = read_json<Lent>(c.input);
    ASSERT_FALSE(r.has_value()) << c.input;
    EXPECT_EQ(r.error().display(), c.display) << c.input;
  }
}

TEST(BorrowedStringTest, EmptyStringAndRepeatedKeys) {
  const std::string text = R"({"kind":"","claims":{"a":1,"a":2}})";
  auto r = read_json<Lent>(text);
  ASSERT_TRUE(r.has_value()) << r.error().display();
  EXPECT_EQ(r->kind.text, "");
  EXPECT_EQ(write_json(r->claims.at("a")), "2");
}

TEST(BorrowedStringTest, TreeInputCannotLend) {
  auto value = read_json<Value>(R"({"kind":"plain","claims":{}})");
  ASSERT_TRUE(value.has_value());
  auto r = read_value<Lent>(*value);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().display(), "invalid type: string \"plain\", expected a borrowed string");
}

}  // namespace
}  // namespace didiz::core::codec
