// Versions, specifiers and project names. The wide tables that compare our
// parsers with another implementation live in tests/e2e/test_pep440_oracle.py;
// these cases pin the rules the rest of the index leans on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ecosystem/pypi/project_name.hpp"
#include "ecosystem/pypi/specifier.hpp"
#include "ecosystem/pypi/version.hpp"

namespace didiz::pypi {
namespace {

Version v(std::string_view text) {
  auto parsed = Version::parse(text);
  EXPECT_TRUE(parsed.has_value()) << text;
  return parsed.value_or(Version());
}

TEST(Version, CanonicalText) {
  const std::pair<std::string, std::string> cases[] = {
      {"1.0", "1.0"},           {"v1.0", "1.0"},          {" 01.002 ", "1.2"},     {"0!1.0", "1.0"},
      {"2!1.0RC1", "2!1.0rc1"}, {"1.0alpha", "1.0a0"},    {"1.0-1", "1.0.post1"},  {"1.0.r", "1.0.post0"},
      {"1.0c2", "1.0rc2"},      {"1.0_dev_3", "1.0.dev3"}, {"1.0+Ubuntu-1_a", "1.0+ubuntu.1.a"},
      {"1.0+abc.007", "1.0+abc.7"}, {"18446744073709551615", "18446744073709551615"},
  };
  for (const auto& [text, canonical] : cases) EXPECT_EQ(v(text).to_string(), canonical) << text;
  for (std::string_view bad : {"", "1.", "1.0+", "18446744073709551616", "1.0a1a2", "1.0 a1", "1.0+a..b"}) {
    const auto parsed = Version::parse(bad);
    ASSERT_FALSE(parsed.has_value()) << bad;
    EXPECT_TRUE(parsed.error().message().starts_with("invalid version \"")) << parsed.error().message();
  }
}

TEST(Version, OrderFollowsTheReleaseCycle) {
  const std::vector<std::string> ascending = {
      "1.0.dev1", "1.0a1.dev1", "1.0a1", "1.0a1.post1", "1.0b1", "1.0rc1", "1.0", "1.0+abc", "1.0+abc.1",
      "1.0+1", "1.0.post1.dev1", "1.0.post1", "1.0.1", "1.1.dev1", "2", "1!0.1",
  };
  for (std::size_t i = 0; i + 1 < ascending.size(); ++i) {
    EXPECT_LT(v(ascending[i]), v(ascending[i + 1])) << ascending[i] << " < " << ascending[i + 1];
    EXPECT_GT(v(ascending[i + 1]), v(ascending[i])) << ascending[i + 1] << " > " << ascending[i];
  }
  EXPECT_EQ(v("1.0"), v("1.0.0.0"));
  EXPECT_NE(v("1.0"), v("1.0+0"));
}

TEST(Version, ReleaseKeyDropsTrailingZeros) {
  const std::pair<std::string, std::string> cases[] = {
      {"1", "1"},       {"1.0", "1"},           {"1.0.0", "1"},          {"1.2.0", "1.2"},
      {"0.0", "0"},     {"2!1.0.0rc1", "2!1rc1"}, {"1.0.post0", "1.post0"}, {"1.0+local.7", "1+local.7"},
      {"v1.0", "1"},    {"1.0a1", "1a1"},       {"1.0.1", "1.0.1"},
  };
  for (const auto& [text, key] : cases) EXPECT_EQ(normalize_release_version(text), key) << text;
  EXPECT_EQ(normalize_release_version("banana"), std::nullopt);
  ASSERT_TRUE(parse_pep440_version("1.0").has_value());
  EXPECT_FALSE(parse_pep440_version("banana").has_value());
}

TEST(ProjectName, NormalisesSeparatorRunsAndAsciiCase) {
  const std::pair<std::string, std::string> cases[] = {
      {"Foo__Bar..baz", "foo-bar-baz"}, {"_foo_", "-foo-"}, {"a.-_b", "a-b"}, {"", ""},
      {"\xc3\x89tude", "\xc3\x89tude"},  // non-ASCII upper case stays
      {"A B", "a b"},
  };
  for (const auto& [name, normal] : cases) EXPECT_EQ(normalize_project_name(name), normal) << name;
}

TEST(ProjectName, VersionsMatch) {
  struct Case {
    std::string a, b;
    bool match;
  };
  const Case cases[] = {
      {"abc", "abc", true},  {"abc", "abd", false},      {"1.0", "1.0.0", true},  {"1.0", "v1.0", true},
      {"1.0", "1.0+local", false}, {"1.0", "1.0.post1", false}, {"2", "2.0.0.0", true}, {"1.0", "abc", false},
  };
  for (const auto& c : cases) EXPECT_EQ(versions_match(c.a, c.b), c.match) << c.a << " vs " << c.b;
}

TEST(Specifier, OperatorRules) {
  struct Case {
    std::string spec;
    std::vector<std::string> in, out;
  };
  const Case cases[] = {
      {"~=1.4.5", {"1.4.5", "1.4.9", "1.4.5.post1"}, {"1.5", "1.4.4", "1.4.5a1"}},
      {"~=2.2", {"2.2", "2.9", "2.2.post1"}, {"3.0", "2.1"}},
      {"==1.0", {"1.0", "1.0.0", "1.0+local"}, {"1.0.post1", "1.0a1"}},
      {"==1.0+local", {"1.0+local"}, {"1.0", "1.0+other"}},
      {"==1.0.*", {"1.0", "1.0.5", "1.0a1", "1.0.post1", "1+x"}, {"1.1", "0.9", "1!1.0"}},
      {"!=1.0.*", {"1.1"}, {"1.0.3"}},
      {"<1.0", {"0.9", "0.9a1"}, {"1.0", "1.0a1", "1.0.dev1"}},
      {"<1.0rc1", {"1.0a1", "1.0b1"}, {"1.0rc1", "1.0"}},
      {">1.0", {"1.0.1", "1.1a1"}, {"1.0", "1.0.post1", "1.0+local"}},
      {">1.0.post1", {"1.0.post2"}, {"1.0.post1"}},
      {"<=1.0", {"1.0", "1.0+local", "1.0a1"}, {"1.0.post1"}},
      {">=1.0", {"1.0", "1.0+local", "1.1"}, {"1.0a1"}},
      {"===1.0", {"1.0"}, {"1.0.0"}},
      {">=1.0,<2.0,!=1.5", {"1.0", "1.9"}, {"1.5", "2.0", "0.1"}},
      {"", {"0", "1.0a1"}, {}},
  };
  for (const auto& c : cases) {
    auto set = VersionSpecifiers::parse(c.spec);
    ASSERT_TRUE(set.has_value()) << c.spec << ": " << set.error().message();
    for (const auto& x : c.in) EXPECT_TRUE(set->contains(v(x))) << c.spec << " should contain " << x;
    for (const auto& x : c.out) EXPECT_FALSE(set->contains(v(x))) << c.spec << " should not contain " << x;
  }
}

TEST(Specifier, RefusalsNameTheText) {
  for (std::string_view bad : {">=>=1.0", "~=1", ">=1.0.*", "<=1.0+abc", "==1.0a1.*", "1.0", ">=1.0 <2"}) {
    const auto set = parse_version_specifiers(bad);
    ASSERT_FALSE(set.has_value()) << bad;
    EXPECT_TRUE(set.error().message().starts_with("invalid version specifier \"")) << set.error().message();
  }
  auto set = VersionSpecifiers::parse(" >= 1.0 ,, <2 ");
  ASSERT_TRUE(set.has_value());
  EXPECT_EQ(set->to_string(), ">=1.0,<2");
}

}  // namespace
}  // namespace didiz::pypi
