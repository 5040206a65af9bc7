#include "identity/user_name.hpp"

#include <gtest/gtest.h>

#include "core/codec/codec.hpp"
#include "identity/server_user.hpp"

namespace didiz::identity {
namespace {

TEST(UserName, CanonicalForms) {
  struct Case {
    std::string input;
    std::string display;
    std::string canonical;
  } cases[] = {
      {"  Alice  ", "Alice", "alice"},
      {"Ada  Lovelace", "Ada  Lovelace", "ada  lovelace"},
      {"Stra\u00DFe", "Stra\u00DFe", "strasse"},
      {"STRASSE", "STRASSE", "strasse"},
      {"\u1E9E", "\u1E9E", "ss"},
      {"\u00C9", "\u00C9", "\u00E9"},
      {"\u00E9", "\u00E9", "\u00E9"},
      {"E\u0301", "E\u0301", "\u00E9"},
      {"e\u0301", "e\u0301", "\u00E9"},
      {"\u212A", "\u212A", "k"},            // Kelvin sign
      {"\u212B", "\u212B", "\u00E5"},       // Angstrom sign
      {"\u0130stanbul", "\u0130stanbul", "i\u0307stanbul"},
      {"Istanbul", "Istanbul", "istanbul"},
      {"\u0131", "\u0131", "\u0131"},       // dotless i stays
      {"\uFB01x", "\uFB01x", "fix"},        // the fi ligature folds
      {"\uFF21\uFF4C\uFF49\uFF43\uFF45", "\uFF21\uFF4C\uFF49\uFF43\uFF45", "\uFF41\uFF4C\uFF49\uFF43\uFF45"},
      {"\u00B2", "\u00B2", "\u00B2"},       // no compatibility mapping
      {"\uD55C", "\uD55C", "\uD55C"},       // Hangul comes back composed
      {"\u1112\u1161\u11AB", "\u1112\u1161\u11AB", "\uD55C"},
      {"\u1F88", "\u1F88", "\u1F00\u03B9"},  // folds to a decomposable letter and iota
      {"a\u0323\u0307", "a\u0323\u0307", "\u1EA1\u0307"},
      {"a\u0307\u0323", "a\u0307\u0323", "\u1EA1\u0307"},  // canonical order first
      {"\u200Bx", "\u200Bx", "\u200Bx"},
  };
  for (const auto& c : cases) {
    auto name = canonical_user_name(c.input);
    ASSERT_TRUE(name) << c.input;
    EXPECT_EQ(name->display, c.display) << c.input;
    EXPECT_EQ(name->canonical, c.canonical) << c.input;
  }
}

TEST(UserName, EmptyAndIllFormedNamesAreRefused) {
  for (std::string_view blank : {"", "   ", "\u3000\u3000", "\t\r\n\u0085\u00A0"}) {
    auto r = canonical_user_name(blank);
    ASSERT_FALSE(r);
    EXPECT_EQ(message(r.error()), "user display name cannot be empty");
  }
  auto bad = canonical_user_name("al\xC3ice");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), IdentityError::kDisplayNameNotUtf8);
  EXPECT_EQ(canonical_name_form(" Mixed Case "), " mixed case ");  // no trimming here
}

TEST(UserName, JsonForm) {
  auto name = *canonical_user_name("Stra\u00DFe");
  EXPECT_EQ(core::codec::write_json(name), "{\"display\":\"Stra\u00DFe\",\"canonical\":\"strasse\"}");
  auto back = core::codec::read_json<UserName>(R"({"canonical":"strasse","x":1,"display":"Straße"})");
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, name);
  auto missing = core::codec::read_json<UserName>(R"({"display":"Straße"})");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "missing field `canonical`");
  EXPECT_FALSE(core::codec::read_json<UserName>(R"({"display":"a","display":"a","canonical":"a"})"));
}

TEST(UserName, StateWords) {
  EXPECT_EQ(to_string(ServerUserState::kDisabled), "disabled");
  EXPECT_EQ(parse_server_user_state("active"), ServerUserState::kActive);
  EXPECT_FALSE(parse_server_user_state("Active"));
  EXPECT_FALSE(core::codec::read_json<ServerUserState>(R"("enabled")"));
  EXPECT_EQ(kUserNameCanonicalLabel, "d145-casefold-16.0.0-normalization-17.0.0");
}

}  // namespace
}  // namespace didiz::identity
