#include <gtest/gtest.h>

#include "core/codec/codec.hpp"
#include "identity/external_claims.hpp"
#include "identity/external_identity.hpp"
#include "identity/external_login.hpp"
#include "identity/repeat.hpp"

namespace didiz::identity {
namespace {

using test_support::repeat;

using core::codec::Value;

TEST(ExternalValues, RulesAndMessages) {
  using Check = IdentityResult<std::string> (*)(std::string_view);
  Check provider = [](std::string_view s) { return validate_provider_id(s); };
  struct Case {
    Check check;
    std::string input;
    std::optional<std::string> error;  // absent: accepted unchanged
  } cases[] = {
      {provider, "corp-idp.v2_eu", std::nullopt},
      {provider, repeat("a", 128), std::nullopt},
      {provider, repeat("a", 128) + " ", "external provider ID exceeds 128 bytes"},  // length before characters
      {provider, "", "external provider ID cannot be empty"},
      {provider, "corp idp", "external provider ID contains an unsupported character"},
      {provider, "corp/idp", "external provider ID contains an unsupported character"},
      {provider, "corp:idp", "external provider ID contains an unsupported character"},
      {provider, "c\u00F6rp", "external provider ID contains an unsupported character"},
      {validate_external_subject, "", "external subject cannot be empty"},
      {validate_external_subject, " Sub Ject ", std::nullopt},
      {validate_external_subject, "a\u00A0b\u200Bc", std::nullopt},
      {validate_external_subject, repeat("\u00E9", 512), std::nullopt},
      {validate_external_subject, repeat("\u00E9", 512) + "x", "external subject exceeds 1024 bytes"},
      {validate_external_subject, "a\tb", "external subject contains a control character"},
      {validate_external_subject, "a\nb", "external subject contains a control character"},
      {validate_external_subject, "a\x7F", "external subject contains a control character"},
      {validate_external_subject, "a\u0085", "external subject contains a control character"},
      {validate_external_group, "", "external group cannot be empty"},
      {validate_external_group, repeat("g", 256), std::nullopt},
      {validate_external_group, repeat("g", 257), "external group exceeds 256 bytes"},
      {validate_external_group, "g\u009F", "external group contains a control character"},
  };
  for (const auto& c : cases) {
    auto r = c.check(c.input);
    if (c.error) {
      ASSERT_FALSE(r) << c.input;
      EXPECT_EQ(message(r.error()), *c.error) << c.input;
    } else {
      ASSERT_TRUE(r) << c.input;
      EXPECT_EQ(*r, c.input);
    }
  }
  EXPECT_EQ(validate_provider_id(std::string("owned")).value(), "owned");
}

TEST(ExternalValues, StoredIdentityJson) {
  ExternalIdentity id{"corp", "Subject 1"};
  EXPECT_EQ(core::codec::write_json(id), R"({"provider":"corp","subject":"Subject 1"})");
  EXPECT_EQ(core::codec::read_json<ExternalIdentity>(R"({"subject":"Subject 1","provider":"corp"})").value(), id);
  auto bad = core::codec::read_json<ExternalIdentity>(R"({"provider":"co rp","subject":"s"})");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "external provider ID contains an unsupported character");
  auto empty = core::codec::read_json<ExternalIdentity>(R"({"provider":"corp","subject":""})");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message, "external subject cannot be empty");
}

TEST(ExternalClaims, Reading) {
  auto claims = read_external_claims(
      R"({"iss":"https://idp","aud":["a","b"],"sub":"s","exp":20,"iat":10,"nbf":null,"jti":"j",)"
      R"("repository":"org/repo","z":[1],"a":{"k":true}})");
  ASSERT_TRUE(claims) << claims.error().display();
  EXPECT_EQ(claims->iss, "https://idp");
  EXPECT_TRUE(audience_contains(claims->aud, "b"));
  EXPECT_FALSE(audience_contains(claims->aud, "c"));
  EXPECT_EQ(claims->exp, 20);
  EXPECT_FALSE(claims->nbf);
  ASSERT_EQ(claims->other_claims.size(), 3u);
  EXPECT_EQ(claims->other_claims.begin()->first, "a");  // ordered by key
  EXPECT_EQ(claims->other_claims.at("repository"), Value::string("org/repo"));

  const std::string base = R"("iss":"i","sub":"s","exp":2,"iat":1,"jti":"j")";
  struct Case {
    std::string json;
    std::string error;
  } cases[] = {
      {"{" + base + R"(,"aud":42})", "data did not match any variant of untagged enum Audience"},
      {"{" + base + R"(,"aud":["a",1]})", "data did not match any variant of untagged enum Audience"},
      {"{" + base + "}", "missing field `aud`"},
      {"{" + base + R"(,"aud":"a","iss":"again"})", "duplicate field `iss`"},
      {R"({"iss":"i","sub":"s","exp":2.5,"iat":1,"jti":"j","aud":"a"})", "invalid type: floating point `2.5`, expected i64"},
      {R"({"iss":"i","sub":"s","exp":9223372036854775808,"iat":1,"jti":"j","aud":"a"})",
       "invalid type: integer `9223372036854775808`, expected i64"},
      {R"({"iss":"i","sub":7,"exp":2,"iat":1,"jti":"j","aud":"a"})", "invalid type: integer `7`, expected a string"},
      {R"({"iss":7,"sub":"s","exp":2,"iat":1,"jti":"j","aud":"a"})", "invalid type: integer `7`, expected a string"},
      {"{" + base + R"(,"aud":"a","nbf":"5"})", "invalid type: string \"5\", expected i64"},
      {"{" + base + R"(,"aud":"a","nbf":5.5})", "invalid type: floating point `5.5`, expected i64"},
  };
  for (const auto& c : cases) {
    auto r = read_external_claims(c.json);
    ASSERT_FALSE(r) << c.json;
    EXPECT_EQ(r.error().display(), c.error) << c.json;
  }
  EXPECT_FALSE(read_external_claims("{" + base + R"(,"aud":"a"} x)"));
  EXPECT_FALSE(read_external_claims("[]"));
  auto with_nbf = read_external_claims("{" + base + R"(,"aud":"a","nbf":-5})");
  ASSERT_TRUE(with_nbf);
  EXPECT_EQ(with_nbf->nbf, -5);
}

TEST(ExternalLogin, Mapping) {
  const ClaimMapping mapping{"corp", "sub", "name", "groups"};
  auto claims = [](std::string_view json) {
    std::map<std::string, Value> out;
    Value parsed = core::codec::read_json<Value>(json).value();
    for (auto& [k, v] : parsed.as_object()) out[k] = v;
    return out;
  };
  std::string many_groups = "[";
  for (int i = 0; i < 300; ++i) many_groups += (i ? ",\"g" : "\"g") + std::to_string(i % 256) + "\"";
  many_groups += "]";
  std::string too_many = "[";
  for (int i = 0; i < 257; ++i) too_many += (i ? ",\"g" : "\"g") + std::to_string(i) + "\"";
  too_many += "]";

  auto ok = map_external_login(mapping, claims(R"({"sub":"u-1","name":"  Ada L ","groups":["b","a","b"]})"));
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->identity, (ExternalIdentity{"corp", "u-1"}));
  EXPECT_EQ(ok->name.display, "Ada L");
  EXPECT_EQ(ok->name.canonical, "ada l");
  EXPECT_EQ(ok->groups, (std::vector<std::string>{"a", "b"}));

  struct Case {
    std::string json;
    std::optional<std::string> display;  // absent: refused
    std::size_t groups = 0;
  } cases[] = {
      {R"({"sub":"u","groups":"solo"})", "u", 1},
      {R"({"sub":"u","name":null})", "u", 0},
      {R"({"sub":"u","name":7,"groups":[]})", "u", 0},
      {R"({"sub":"u","groups":)" + many_groups + "}", "u", 256},
      {R"({"sub":"u","groups":)" + too_many + "}", std::nullopt},
      {R"({"sub":7})", std::nullopt},
      {R"({"name":"x"})", std::nullopt},
      {R"({"sub":"u","name":"   "})", std::nullopt},
      {R"({"sub":"u","groups":["a",1]})", std::nullopt},
      {R"({"sub":"u","groups":{}})", std::nullopt},
      {R"({"sub":"u","groups":null})", std::nullopt},
      {R"({"sub":"u","groups":["ok",")" + repeat("g", 257) + R"("]})", std::nullopt},
      {R"({"sub":"u","groups":["ok","a\u0001"]})", std::nullopt},
      {R"({"sub":")" + repeat("s", 1025) + R"("})", std::nullopt},
      {"{}", std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = map_external_login(mapping, claims(c.json));
    ASSERT_EQ(r.has_value(), c.display.has_value()) << c.json.substr(0, 80);
    if (r) {
      EXPECT_EQ(r->name.display, *c.display);
      EXPECT_EQ(r->groups.size(), c.groups);
    }
  }
  // Without a groups claim in the settings the member is never read.
  auto no_groups = map_external_login(ClaimMapping{"corp", "sub", "name", std::nullopt},
                                      claims(R"({"sub":"u","groups":{}})"));
  ASSERT_TRUE(no_groups);
  EXPECT_TRUE(no_groups->groups.empty());
}

}  // namespace
}  // namespace didiz::identity
