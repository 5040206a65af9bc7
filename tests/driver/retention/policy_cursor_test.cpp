#include <gtest/gtest.h>

#include "core/text/base64.hpp"
#include "driver/retention/plan_cursor.hpp"
#include "driver/retention/policy.hpp"

namespace didiz::driver::retention {
namespace {

TEST(RetentionPolicy, FingerprintsTheRulesAsDocumented) {
  struct Case {
    std::vector<RetentionSelector> keep, expire;
    std::uint64_t fingerprint;
  };
  const std::vector<Case> cases = {
      {{}, {}, 0xe47e2054331bad1aULL},
      {{TrashSelector{}}, {}, 0xc94a7f8d49676320ULL},
      {{ResourcePrefixSelector{"abc"}}, {}, 0x5aa57dce427139a8ULL},
      {{}, {AgeSelector{86400}}, 0xdea3a8747b722acfULL},
  };
  for (const auto& c : cases) EXPECT_EQ(build_retention_policy(c.keep, c.expire, {}).fingerprint, c.fingerprint);
  EXPECT_NE(build_retention_policy({}, {TrashSelector{}}, {}).fingerprint, 0xc94a7f8d49676320ULL);
  EXPECT_NE(build_retention_policy({CachedSelector{}, TrashSelector{}}, {}, {}).fingerprint,
            build_retention_policy({TrashSelector{}, CachedSelector{}}, {}, {}).fingerprint);
}

TEST(RetentionPolicy, NormalisesPrefixesButNeverSourceNames) {
  NameNormalizer lower = [](std::string_view s) {
    std::string out(s);
    for (auto& ch : out) ch = (ch == '_') ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return out;
  };
  auto a = build_retention_policy({ResourcePrefixSelector{"Foo_Bar"}, SourceSelector{"Up_Stream"}}, {}, lower);
  auto b = build_retention_policy({ResourcePrefixSelector{"foo-bar"}, SourceSelector{"Up_Stream"}}, {}, lower);
  EXPECT_EQ(a.fingerprint, b.fingerprint);
  EXPECT_EQ(std::get<SourceSelector>(a.keep[1]).name, "Up_Stream");
  auto c = build_retention_policy({ResourcePrefixSelector{"foo-bar"}, SourceSelector{"up-stream"}}, {}, lower);
  EXPECT_NE(a.fingerprint, c.fingerprint);
}

TEST(RetentionPlanCursor, RoundTripsAsItsExactJson) {
  const RetentionSummary summary{42, {7, 3, 2}};
  auto text = write_retention_plan_cursor("team/catalog", "pypi", 1700000000, 100, summary);
  auto json = core::text::base64url_decode(text);
  ASSERT_TRUE(json);
  EXPECT_EQ(*json,
            R"({"version":1,"repository":"team/catalog","ecosystem":"pypi","evaluated_at":1700000000,"after":100,)"
            R"("summary":{"policy_version":42,"frontier":{"repository":7,"catalog":3,"policy":2}}})");
  auto back = parse_retention_plan_cursor(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, (PlanCursor{1, "team/catalog", "pypi", 1700000000, 100, summary}));

  auto absent = write_retention_plan_cursor("r", "e", std::nullopt, 0, summary);
  EXPECT_NE(core::text::base64url_decode(absent)->find(R"("evaluated_at":null)"), std::string::npos);
  EXPECT_EQ(parse_retention_plan_cursor(absent)->evaluated_at, std::nullopt);
}

TEST(RetentionPlanCursor, RefusesEveryDefectWithOneText) {
  auto enc = [](std::string_view json) { return core::text::base64url_encode(json); };
  const std::string summary = R"("summary":{"policy_version":1,"frontier":{"repository":1,"catalog":1,"policy":1}})";
  const std::string good = R"({"after":5,"version":1,"repository":"r","ecosystem":"e",)" + summary + "}";
  EXPECT_TRUE(parse_retention_plan_cursor(enc(good)));  // keys in another order, evaluated_at missing
  EXPECT_TRUE(parse_retention_plan_cursor(
      enc(R"({"version":1,"repository":"r","ecosystem":"e","evaluated_at":null,"after":5,)"
          R"("summary":{"x":1,"policy_version":1,"frontier":{"repository":1,"catalog":1,"policy":1,"y":2}}})")));
  const std::vector<std::string> bad = {
      "",
      enc(good) + "=",
      core::text::base64_standard_encode("\xfb\xff" + good),  // '+' and '/' of the standard alphabet
      enc(R"({"version":2,"repository":"r","ecosystem":"e","after":5,)" + summary + "}"),
      enc(R"({"version":256,"repository":"r","ecosystem":"e","after":5,)" + summary + "}"),
      enc(R"({"version":1,"repository":"r","ecosystem":"e","after":-1,)" + summary + "}"),
      enc(R"({"version":1,"repository":"r","ecosystem":"e",)" + summary + "}"),
      enc(R"({"version":1,"repository":"r","ecosystem":"e","after":5,"extra":0,)" + summary + "}"),
      enc(good + " x"),
  };
  for (const auto& text : bad) {
    auto parsed = parse_retention_plan_cursor(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_EQ(parsed.error().text(), "invalid retention plan cursor");
  }
}

}  // namespace
}  // namespace didiz::driver::retention
