#include "config/model/retention_rules.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace didiz::config::model {
namespace {

RetentionRules read_ok(std::string_view text) {
  auto rules = read_retention_rules(text);
  EXPECT_TRUE(rules) << (rules ? "" : rules.error().render());
  return rules ? *rules : RetentionRules{};
}

// The message of the fault, without its place.
std::string fault_of(std::string_view text) {
  auto rules = read_retention_rules(text);
  EXPECT_FALSE(rules) << text;
  return rules ? "" : rules.error().fault.message;
}

TEST(RetentionRules, ReadsEveryKindByWordAndByPosition) {
  EXPECT_EQ(read_ok(""), RetentionRules{});
  EXPECT_EQ(read_ok("[[keep]]\nselector = \"trash\"\n"), (RetentionRules{{TrashSelector{}}, {}}));
  const auto all = read_ok(R"(
keep = [
  { selector = "age", older_than_seconds = 0 },
  { selector = "source", name = "" },
  { selector = "resource-prefix", prefix = "Foo_Bar" },
  { selector = "keep-latest-groups", count = 9223372036854775807 },
]
[[expire]]
selector = "cached"
[[expire]]
selector = "orphan"
note = { any = "thing" }
[[expire]]
selector = "visibility"
state = "withdrawn"
[[expire]]
selector = 5
[[expire]]
selector = 7
state = 2
)");
  const RetentionRules want{
      {AgeSelector{0}, SourceSelector{""}, ResourcePrefixSelector{"Foo_Bar"},
       KeepLatestGroupsSelector{9223372036854775807ULL}},
      {CachedSelector{}, OrphanSelector{}, VisibilitySelector{ArtifactVisibility::Withdrawn}, TrashSelector{},
       VisibilitySelector{ArtifactVisibility::Hidden}}};
  EXPECT_EQ(all, want);
  // A kind without an own key ignores the rest of its table.
  EXPECT_EQ(read_ok("keep = [{ selector = \"trash\", note = \"x\" }]"), (RetentionRules{{TrashSelector{}}, {}}));
}

TEST(RetentionRules, RefusesWithTheTypedReadersTexts) {
  const std::string kinds =
      "expected one of `age`, `source`, `resource-prefix`, `keep-latest-groups`, `cached`, `trash`, `orphan`, "
      "`visibility`";
  const struct {
    std::string_view text;
    std::string message;
  } cases[] = {
      {"keep = [{ selector = \"keep-latest\" }]", "unknown variant `keep-latest`, " + kinds},
      {"keep = [{ selector = \"Age\" }]", "unknown variant `Age`, " + kinds},
      {"keep = [{ selector = 8 }]", "invalid value: integer `8`, expected variant index 0 <= i < 8"},
      {"keep = [{ selector = -1 }]", "invalid type: integer `-1`, expected variant identifier"},
      {"keep = [{ selector = 1.5 }]", "invalid type: floating point `1.5`, expected variant identifier"},
      {"keep = [{ selector = \"age\", older_than_seconds = 60, note = \"x\" }]",
       "unknown field `note`, expected `older_than_seconds`"},
      {"keep = [{ selector = \"age\" }]", "missing field `older_than_seconds`"},
      {"keep = [{ selector = \"age\", older_than_seconds = -1 }]", "invalid value: integer `-1`, expected u64"},
      {"keep = [{ selector = \"keep-latest-groups\", count = 2.0 }]",
       "invalid type: floating point `2.0`, expected u64"},
      {"keep = [{ selector = \"visibility\", state = \"Hidden\" }]",
       "unknown variant `Hidden`, expected one of `active`, `withdrawn`, `hidden`"},
      {"keep = [{ selector = \"visibility\", state = 3 }]",
       "invalid value: integer `3`, expected variant index 0 <= i < 3"},
      {"keep = [{ older_than_seconds = 1 }]", "missing field `selector`"},
      {"keep = [\"trash\"]", "invalid type: string \"trash\", expected internally tagged enum RetentionSelector"},
      {"rules = []", "unknown field `rules`, expected `keep` or `expire`"},
  };
  for (const auto& c : cases) EXPECT_EQ(fault_of(c.text), c.message) << c.text;
}

TEST(RetentionRules, FileFailuresCarryTheirContext) {
  test_support::TempDir dir;
  const auto good = dir.write("rules.toml", "[[expire]]\nselector = \"age\"\nolder_than_seconds = 86400\n");
  auto rules = read_retention_rules_file(good);
  ASSERT_TRUE(rules) << rules.error().message();
  EXPECT_EQ(*rules, (RetentionRules{{}, {AgeSelector{86400}}}));

  const auto bad = dir.write("bad.toml", "[[keep]]\nselector = 8\n");
  auto parse = read_retention_rules_file(bad);
  ASSERT_FALSE(parse);
  EXPECT_EQ(parse.error().message(), "parse rules file " + bad.string());
  ASSERT_NE(parse.error().cause(), nullptr);
  EXPECT_NE(parse.error().cause()->message().find("expected variant index 0 <= i < 8"), std::string::npos);
  EXPECT_NE(parse.error().cause()->message().find("line 2"), std::string::npos);

  auto missing = read_retention_rules_file(dir.path() / "absent.toml");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "read rules file " + (dir.path() / "absent.toml").string());
}

}  // namespace
}  // namespace didiz::config::model
