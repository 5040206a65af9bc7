#include "identity/oidc/fetch.hpp"

#include <gtest/gtest.h>

#include "identity/oidc/keys.hpp"
#include "identity/oidc/urls.hpp"
#include "identity/oidc/fixture.hpp"

namespace didiz::identity::oidc {
namespace {

using namespace test_support;
using Kind = OidcFetchErrorKind;

constexpr const char* kUrl = "https://idp.example/doc";

std::expected<OidcDocument, OidcFetchError> fetch(ScriptedProvider& p, Canned c, std::uint64_t limit) {
  p.script[kUrl] = {std::move(c)};
  asio::io_context ctx;
  OidcRequest r;
  r.url = kUrl;
  return run(ctx, fetch_oidc_document(std::move(r), p, limit));
}

TEST(OidcFetch, ByteLimitHoldsWhetherDeclaredOrDelivered) {
  ScriptedProvider p;
  Canned exact = json(std::string(10, 'x'));
  exact.frames = {"xxxx", "xxxxxx"};
  auto ok = fetch(p, exact, 10);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->body, std::string(10, 'x'));

  Canned over = exact;
  over.frames = {"xxxx", "xxxxxxx"};
  EXPECT_EQ(fetch(p, over, 10).error(), (OidcFetchError{Kind::kTooLarge, 200}));

  // Declared too large: refused before the body, even one that would fit.
  Canned declared = json("{}", {{"content-length", "+1048577"}});
  EXPECT_EQ(fetch(p, declared, kOidcKeySetLimit).error(), (OidcFetchError{Kind::kTooLarge, 200}));
  // Unreadable declarations are ignored and the limit applies while reading.
  for (const char* v : {"-5", "+", "12abc"}) {
    Canned c = json("{}", {{"content-length", v}});
    EXPECT_TRUE(fetch(p, c, 10)) << v;
  }
}

TEST(OidcFetch, FailuresAndTheJsonFetch) {
  ScriptedProvider p;
  Canned reset = json("{\"a\"");
  reset.status = 203;
  reset.body_fails = true;
  EXPECT_EQ(fetch(p, reset, 100).error(), (OidcFetchError{Kind::kBodyFailed, 203}));
  Canned refused;
  refused.send_fails = true;
  EXPECT_EQ(fetch(p, refused, 100).error(), (OidcFetchError{Kind::kRequestFailed, 0}));
  OidcRequest bad;
  bad.preparation_failed = true;
  asio::io_context ctx;
  EXPECT_EQ(run(ctx, fetch_oidc_document(std::move(bad), p, 100)).error().kind, Kind::kRequestFailed);
  EXPECT_EQ(p.total_sent(), 2);  // the unprepared request was never sent

  Canned not_found = json("{}");
  not_found.status = 404;
  auto doc = fetch(p, not_found, 100);
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->status, 404);

  auto json_fetch = [&](Canned c) {
    p.script[kUrl] = {std::move(c)};
    OidcRequest r;
    r.url = kUrl;
    return run(ctx, fetch_oidc_json(std::move(r), p, 100));
  };
  EXPECT_EQ(json_fetch(not_found).error(), OidcFetchFailure::kInvalidResponse);
  Canned untyped = json("{}");
  untyped.headers.clear();
  EXPECT_EQ(json_fetch(untyped).error(), OidcFetchFailure::kInvalidResponse);
  EXPECT_EQ(json_fetch(json(std::string(101, ' '))).error(), OidcFetchFailure::kInvalidResponse);
  EXPECT_EQ(json_fetch(reset).error(), OidcFetchFailure::kUnavailable);
  EXPECT_EQ(json_fetch(refused).error(), OidcFetchFailure::kUnavailable);
  auto good = json_fetch(json("{}", {{"cache-control", "max-age=5"}}));
  ASSERT_TRUE(good);
  EXPECT_EQ(good->first, "{}");
  EXPECT_EQ(good->second.max_age, 5);
}

TEST(OidcFetch, JsonMediaTypes) {
  for (auto [value, is_json] : std::vector<std::pair<std::string_view, bool>>{
           {"Application/JSON; charset=utf-8", true},
           {"application/jwk-set+json", true},
           {"  application/json  ", true},
           {"text/json", false},
           {"application/", false},
           {"application/+json", true},
           {"", false},
       }) {
    EXPECT_EQ(is_json_content_type(value), is_json) << value;
  }
}

TEST(OidcFetch, CacheControlDirectives) {
  struct Case {
    std::vector<std::string_view> values;
    CacheDirectives want;
  };
  const std::vector<Case> cases = {
      {{}, {}},
      {{"max-age=600, max-age=60"}, {0, true, false, false}},
      {{"max-age=\"300\""}, {300, true, false, false}},
      {{"max-age=abc"}, {0, true, false, false}},
      {{"max-age"}, {0, true, false, false}},
      {{"MAX-AGE=5"}, {5, true, false, false}},
      {{"max-age = 60"}, {0, true, false, false}},
      {{"max-age=99999999999999999999999"}, {INT64_MAX, true, false, false}},
      {{"private"}, {std::nullopt, false, false, false}},
      {{"public, no-store"}, {std::nullopt, false, false, false}},
      {{"no-cache=\"set-cookie, x\""}, {std::nullopt, true, true, false}},
      {{"no-store, x=\"open"}, {std::nullopt, true, true, false}},
      {{"max-age=100", "must-revalidate"}, {100, true, false, true}},
      {{"proxy-revalidate"}, {std::nullopt, true, false, true}},
      {{"max-age=10\x01"}, {std::nullopt, true, true, false}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_cache_control(c.values), c.want) << (c.values.empty() ? "" : c.values.front());
  }
}

TEST(OidcUrls, DiscoveryUrlPlainHttpsAndScopes) {
  auto disc = [](std::string_view issuer) { return oidc_discovery_url(*core::url::Url::parse(issuer)).href(); };
  EXPECT_EQ(disc("https://idp.example/"), "https://idp.example/.well-known/openid-configuration");
  EXPECT_EQ(disc("https://idp.example:8443/realms/main/"),
            "https://idp.example:8443/realms/main/.well-known/openid-configuration");
  EXPECT_EQ(disc("https://idp.example/a//?q=1"), "https://idp.example/a/.well-known/openid-configuration?q=1");

  EXPECT_TRUE(parse_plain_https_url("https://idp.example/keys"));
  for (const char* bad : {"http://idp.example/keys", "https://idp.example/keys?x=1", "https://idp.example/keys#f",
                          "https://u@idp.example/keys", "/keys", "not a url"}) {
    EXPECT_FALSE(parse_plain_https_url(bad)) << bad;
  }
  EXPECT_TRUE(is_https_url_with_host(*core::url::Url::parse("https://idp.example/a?x#y")));
  EXPECT_FALSE(is_https_url_with_host(*core::url::Url::parse("https://u:p@idp.example/")));

  EXPECT_EQ(oidc_scope_text({}), "openid");
  EXPECT_EQ(oidc_scope_text({"email", "openid", "profile", "email"}), "openid email profile");
}

TEST(OidcKeys, KeyTableRules) {
  TestKey key(2048);
  auto table = [](const std::string& doc) -> std::optional<VerificationKeys> {
    auto set = read_jwk_set(doc);
    if (!set) return std::nullopt;
    return build_verification_keys(*set);
  };
  auto one = table(jwk_set({key.jwk("a", R"("use":"sig","alg":"RS256","key_ops":["verify"])")}));
  ASSERT_TRUE(one);
  EXPECT_EQ(one->at("a"), (RsaPublicKey{key.n(), key.e()}));

  for (const char* extra : {R"("use":"enc")", R"("alg":"RS384")", R"("key_ops":["sign"])", R"("key_ops":[])"}) {
    EXPECT_FALSE(table(jwk_set({key.jwk("a", extra)}))) << extra;
  }
  EXPECT_FALSE(table(jwk_set({key.jwk("")})));
  EXPECT_FALSE(table(jwk_set({key.jwk("a"), key.jwk("a")})));
  auto mixed = table(jwk_set({R"({"kty":"EC","kid":"ec","crv":"P-256","x":"AA","y":"AA"})", key.jwk("a")}));
  ASSERT_TRUE(mixed);
  EXPECT_EQ(mixed->size(), 1u);
  // A padded modulus is not strict base64url: that key is skipped.
  std::string padded = R"({"kty":"RSA","kid":"p","n":"AQ==","e":"AQAB"})";
  EXPECT_EQ(table(jwk_set({padded, key.jwk("a")}))->count("p"), 0u);
  EXPECT_FALSE(read_jwk_set(R"({"keys":{}})"));
  EXPECT_FALSE(read_jwk_set(R"({"keys":[{"kty":1}]})"));
}

TEST(OidcKeys, Rs256ChecksSignatureAndModulusBounds) {
  TestKey strong(2048);
  const RsaPublicKey pub{strong.n(), strong.e()};
  const std::string sig = strong.sign("header.payload");
  EXPECT_TRUE(verify_rs256(pub, "header.payload", sig));
  EXPECT_FALSE(verify_rs256(pub, "header.payloaD", sig));
  std::string flipped = sig;
  flipped[10] = static_cast<char>(flipped[10] ^ 1);
  EXPECT_FALSE(verify_rs256(pub, "header.payload", flipped));

  TestKey weak(1024);
  EXPECT_FALSE(verify_rs256({weak.n(), weak.e()}, "header.payload", weak.sign("header.payload")));
}

}  // namespace
}  // namespace didiz::identity::oidc
