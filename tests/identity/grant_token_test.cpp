#include "identity/grant_token.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "core/text/base64.hpp"
#include "identity/acl_codec.hpp"
#include "identity/crypto.hpp"

namespace didiz::identity {
namespace {

const std::string kKey = "0123456789abcdef0123456789abcdef";
constexpr std::int64_t kNow = 1'700'000'000;

std::string b64(std::string_view s) { return core::text::base64url_encode(s); }

// A token with any header and payload, signed the way the realm signs.
std::string craft(std::string_view header, std::string_view payload, std::string_view key = kKey) {
  std::string signed_part = b64(header) + "." + b64(payload);
  return signed_part + "." + b64(crypto::hmac_sha256(key, signed_part));
}

std::string payload(std::string_view extra_members) {
  return R"({"sub":"ci","grants":[{"resources":["*"],"actions":["read"]}])" + std::string(extra_members) + "}";
}

const std::string kHs256 = R"({"typ":"JWT","alg":"HS256"})";

TEST(GrantList, ReadsBothFormsAndCollapsesActions) {
  auto a = read_grant_list(R"([{"resources":["pkg*","pkg*"],"actions":["write","read","write"]}])");
  auto b = read_grant_list(R"([{"actions":[{"read":null},"write"],"comment":{"x":1},"resources":["pkg*","pkg*"]}])");
  auto c = read_grant_list(R"([[["pkg*","pkg*"],["read","write"]]])");
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(*a, *b);
  EXPECT_EQ(*a, *c);
  ASSERT_EQ(a->size(), 1u);
  EXPECT_EQ((*a)[0].resources, (std::vector<std::string>{"pkg*", "pkg*"}));
  EXPECT_EQ(core::codec::write_json(*a), R"([{"resources":["pkg*","pkg*"],"actions":["read","write"]}])");

  auto empty = read_grant_list(R"([{"resources":[],"actions":[]}])");
  ASSERT_TRUE(empty);
  EXPECT_TRUE((*empty)[0].resources.empty() && (*empty)[0].actions.empty());
  EXPECT_TRUE(read_grant_list("[]").value().empty());
}

TEST(GrantList, RefusalsNameTheFault) {
  struct Case {
    std::string json;
    std::string message;
  } cases[] = {
      {R"([{"resources":["a"],"actions":["Read"]}])", "unknown variant `Read`, expected one of `read`, `write`, `delete`"},
      {R"([{"resources":[]}])", "missing field `actions`"},
      {R"([{"actions":["read"]}])", "missing field `resources`"},
      {R"([{"resources":[],"resources":[],"actions":[]}])", "duplicate field `resources`"},
      {R"([[[],[]],[[],[],[]]])", "trailing characters"},
      {R"([[[]]])", "invalid length 1, expected struct Grant with 2 elements"},
      {R"([{"resources":[1],"actions":[]}])", "invalid type: integer `1`, expected a string"},
      {R"({"resources":[],"actions":[]})", "invalid type: map, expected a sequence"},
  };
  for (const auto& c : cases) {
    auto r = read_grant_list(c.json);
    ASSERT_FALSE(r) << c.json;
    EXPECT_EQ(r.error().message, c.message) << c.json;
  }
}

TEST(GrantToken, KnownAnswer) {
  TokenRealm realm(kKey);
  std::vector<Grant> grants = {Grant{{"pkg*", "a\"b"}, {AclAction::kWrite, AclAction::kRead}}};
  std::string token = sign_grant_token(realm, std::string("ci"), grants, kNow, 600,
                                       "0f8fad5b-d9cb-469f-a165-70867728950e", "realm");
  // Header, claim order, escapes and signature fixed byte for byte.
  EXPECT_EQ(token,
            "eyJ0eXAiOiJKV1QiLCJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJjaSIsImF1ZCI6ImRpZGl6IiwiaWF0IjoxNzAwMDAwMDAwLCJleHAiOjE3"
            "MDAwMDA2MDAsImp0aSI6IjBmOGZhZDViLWQ5Y2ItNDY5Zi1hMTY1LTcwODY3NzI4OTUwZSIsInB1cnBvc2UiOiJyZWFsbSIsImdyYW50"
            "cyI6W3sicmVzb3VyY2VzIjpbInBrZyoiLCJhXCJiIl0sImFjdGlvbnMiOlsicmVhZCIsIndyaXRlIl19XX0.9UXSPOZxV5Hg0bHCk9wyV"
            "3DcRxkqXt2voy_z6W2y8oM");
  auto verified = verify_grant_token(realm, token, "realm", kNow);
  ASSERT_TRUE(verified);
  EXPECT_EQ(verified->grants, grants);
  EXPECT_EQ(verified->subject, "ci");
  EXPECT_EQ(verified->jti, "0f8fad5b-d9cb-469f-a165-70867728950e");
  EXPECT_FALSE(verify_grant_token(realm, token, "trusted-publishing", kNow));
}

TEST(GrantToken, IssueWithoutSubjectAndSaturatedExpiry) {
  TokenRealm realm(kKey);
  std::string token = sign_grant_token(realm, std::nullopt, {}, std::numeric_limits<std::int64_t>::max() - 10, 100,
                                       "j", "trusted-publishing");
  auto dot = token.find('.');
  auto claims = core::text::base64url_decode(token.substr(dot + 1, token.rfind('.') - dot - 1));
  ASSERT_TRUE(claims);
  EXPECT_EQ(*claims, R"({"sub":"","aud":"didiz","iat":9223372036854775797,"exp":9223372036854775807,"jti":"j",)"
                     R"("purpose":"trusted-publishing","grants":[]})");
  auto verified = verify_grant_token(realm, token, "trusted-publishing", kNow);
  ASSERT_TRUE(verified);
  EXPECT_FALSE(verified->subject);
  EXPECT_FALSE(verify_grant_token(realm, token, "realm", kNow));
}

TEST(GrantToken, AcceptanceRules) {
  TokenRealm realm(kKey);
  const std::string exp_now = R"(,"aud":"didiz","exp":1700000000)";
  struct Case {
    std::string name;
    std::string token;
    std::string purpose;
    bool accepted;
  } cases[] = {
      {"no purpose as realm", craft(kHs256, payload(exp_now)), "realm", true},
      {"no purpose as publishing", craft(kHs256, payload(exp_now)), "trusted-publishing", false},
      {"empty purpose as realm", craft(kHs256, payload(exp_now + R"(,"purpose":"")")), "realm", true},
      {"empty purpose as publishing", craft(kHs256, payload(exp_now + R"(,"purpose":"")")), "trusted-publishing", false},
      {"realm as publishing", craft(kHs256, payload(exp_now + R"(,"purpose":"realm")")), "trusted-publishing", false},
      {"other purpose as realm", craft(kHs256, payload(exp_now + R"(,"purpose":"other")")), "realm", false},
      {"exp equal to now", craft(kHs256, payload(exp_now)), "realm", true},
      {"exp one second ago", craft(kHs256, payload(R"(,"aud":"didiz","exp":1699999999)")), "realm", false},
      {"exp as a fraction", craft(kHs256, payload(R"(,"aud":"didiz","exp":1700000000.5)")), "realm", false},
      {"exp as a string", craft(kHs256, payload(R"(,"aud":"didiz","exp":"1700000001")")), "realm", false},
      {"exp twice", craft(kHs256, payload(exp_now + R"(,"exp":1800000000)")), "realm", false},
      {"no exp", craft(kHs256, payload(R"(,"aud":"didiz")")), "realm", false},
      {"no aud", craft(kHs256, payload(R"(,"exp":1800000000)")), "realm", false},
      {"aud array", craft(kHs256, payload(R"(,"aud":["other","didiz"],"exp":1800000000)")), "realm", true},
      {"aud of another case", craft(kHs256, payload(R"(,"aud":"Didiz","exp":1800000000)")), "realm", false},
      {"aud array without didiz", craft(kHs256, payload(R"(,"aud":["other"],"exp":1800000000)")), "realm", false},
      {"future nbf", craft(kHs256, payload(exp_now + R"(,"nbf":1900000000)")), "realm", true},
      // Unchecked registered claims still need their registered types.
      {"nbf as a fraction", craft(kHs256, payload(exp_now + R"(,"nbf":1.5)")), "realm", true},
      {"nbf null", craft(kHs256, payload(exp_now + R"(,"nbf":null)")), "realm", true},
      {"nbf as a string", craft(kHs256, payload(exp_now + R"(,"nbf":"1900000000")")), "realm", false},
      {"nbf as an object", craft(kHs256, payload(exp_now + R"(,"nbf":{})")), "realm", false},
      {"iss as a string", craft(kHs256, payload(exp_now + R"(,"iss":"https://idp")")), "realm", true},
      {"iss as a number", craft(kHs256, payload(exp_now + R"(,"iss":7)")), "realm", false},
      {"iss as an array", craft(kHs256, payload(exp_now + R"(,"iss":["a"])")), "realm", false},
      {"iss twice", craft(kHs256, payload(exp_now + R"(,"iss":"a","iss":"b")")), "realm", false},
      {"no sub", craft(kHs256, R"({"grants":[],"aud":"didiz","exp":1800000000})"), "realm", false},
      {"bad grant", craft(kHs256, R"({"sub":"","grants":[{"resources":[],"actions":["Read"]}],"aud":"didiz","exp":1800000000})"),
       "realm", false},
      {"payload not JSON", craft(kHs256, "not json"), "realm", false},
      {"HS384 header", craft(R"({"typ":"JWT","alg":"HS384"})", payload(exp_now)), "realm", false},
      {"none header", b64(R"({"alg":"none"})") + "." + b64(payload(exp_now)) + ".", "realm", false},
      {"header without alg", craft(R"({"typ":"JWT"})", payload(exp_now)), "realm", false},
      {"other key", craft(kHs256, payload(exp_now), "another key of thirty-two bytes!"), "realm", false},
      {"one dot", b64(kHs256) + "." + b64(payload(exp_now)), "realm", false},
      {"empty", "", "realm", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(verify_grant_token(realm, c.token, c.purpose, kNow).has_value(), c.accepted) << c.name;
  }
}

TEST(GrantToken, AnyAlteredByteIsRefused) {
  TokenRealm realm(kKey);
  std::string token = sign_grant_token(realm, std::string("u"), {Grant{{"*"}, {AclAction::kRead}}}, kNow, 60, "j",
                                       "realm");
  ASSERT_TRUE(verify_grant_token(realm, token, "realm", kNow));
  EXPECT_FALSE(verify_grant_token(realm, token + "=", "realm", kNow));
  EXPECT_FALSE(verify_grant_token(realm, token + "A", "realm", kNow));
  for (std::size_t i = 0; i < token.size(); i += 3) {
    std::string altered = token;
    if (altered[i] == '.') continue;
    altered[i] = altered[i] == 'A' ? 'B' : 'A';
    EXPECT_FALSE(verify_grant_token(realm, altered, "realm", kNow)) << i;
  }
}

}  // namespace
}  // namespace didiz::identity
