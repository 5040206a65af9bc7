#include "identity/oidc/verifier.hpp"

#include <gtest/gtest.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>

#include "identity/oidc/fixture.hpp"

namespace didiz::identity::oidc {
namespace {

using namespace test_support;
using E = IdentityTokenError;

constexpr const char* kIssuer = "https://ci.example/";
constexpr const char* kDiscovery = "https://ci.example/.well-known/openid-configuration";
constexpr const char* kJwks = "https://keys.ci.example/jwks";
constexpr const char* kAudience = "didiz";
constexpr std::int64_t kNow = 1'000'000;

std::string discovery(std::string_view issuer = kIssuer, std::string_view algs = R"(["RS256"])",
                      std::string_view jwks = kJwks) {
  return R"({"issuer":")" + std::string(issuer) + R"(","jwks_uri":")" + std::string(jwks) +
         R"(","id_token_signing_alg_values_supported":)" + std::string(algs) + "}";
}

std::string claims(std::string_view extra = "", std::int64_t iat = kNow - 10, std::int64_t exp = kNow + 600,
                   std::string_view aud = R"("didiz")") {
  std::string s = R"({"iss":")" + std::string(kIssuer) + R"(","sub":"repo:org/app","aud":)" + std::string(aud) +
                  R"(,"jti":"t-1","iat":)" + std::to_string(iat) + R"(,"exp":)" + std::to_string(exp);
  if (!extra.empty()) s += "," + std::string(extra);
  return s + "}";
}

std::string header(std::string_view kid = "k1", std::string_view alg = "RS256") {
  return R"({"alg":")" + std::string(alg) + R"(","kid":")" + std::string(kid) + R"("})";
}

class VerifierTest : public ::testing::Test {
 protected:
  VerifierTest() : key(2048), http(std::make_shared<ScriptedProvider>()) {
    serve(json(discovery()), json(jwk_set({key.jwk("k1")})));
    verifier = *IdentityTokenVerifier::build(kAudience, {kIssuer, kIssuer}, http);
  }

  void serve(Canned disc, Canned keys) {
    http->script[kDiscovery] = {std::move(disc)};
    http->script[kJwks] = {std::move(keys)};
  }

  std::expected<VerifiedIdentity, E> verify(const std::string& token, std::int64_t now = kNow,
                                            std::string audience = kAudience) {
    return run(ctx, verifier->verify_identity_token(token, std::move(audience), now));
  }

  int fetches() const { return http->total_sent(); }

  TestKey key;
  std::shared_ptr<ScriptedProvider> http;
  std::shared_ptr<IdentityTokenVerifier> verifier;
  asio::io_context ctx;
};

TEST_F(VerifierTest, AcceptsAValidTokenAndReturnsItsExtraClaims) {
  auto got = verify(key.token(header(), claims(R"("repository":"org/app","workflow":"release")")));
  ASSERT_TRUE(got) << message(got.error());
  EXPECT_EQ(got->issuer, kIssuer);
  EXPECT_EQ(got->subject, "repo:org/app");
  EXPECT_EQ(got->audience, "didiz");
  EXPECT_EQ(got->token_id, "t-1");
  EXPECT_EQ(got->expires_at_unix, kNow + 600);
  EXPECT_EQ(got->claims.at("workflow").as_string(), "release");
  EXPECT_EQ(got->claims.size(), 2u);
  // The discovery request goes to the issuer's well-known path, the keys to jwks_uri.
  EXPECT_EQ(http->sent[kDiscovery], 1);
  EXPECT_EQ(http->sent[kJwks], 1);
}

TEST_F(VerifierTest, RefusesBadTokensBeforeAnyFetch) {
  const std::string good = claims();
  std::vector<std::pair<std::string, std::string>> cases = {
      {"RS384", key.token(header("k1", "RS384"), good)},
      {"unknown alg", key.token(header("k1", "XX999"), good)},
      {"no kid", key.token(R"({"alg":"RS256"})", good)},
      {"empty kid", key.token(header(""), good)},
      {"issuer without slash", key.token(header(), R"({"iss":"https://ci.example","sub":"s","aud":"didiz","jti":"j","iat":1,"exp":2})")},
      {"one dot", "abc.def"},
  };
  for (const auto& [what, token] : cases) {
    EXPECT_EQ(verify(token).error(), E::kInvalidToken) << what;
  }
  EXPECT_EQ(verify(key.token(header(), good), kNow, "other").error(), E::kInvalidToken);
  EXPECT_EQ(fetches(), 0);
}

TEST_F(VerifierTest, TokenSizeBound) {
  // A token of exactly `size` bytes: the payload's length is solved for, the
  // header padded with blanks where no payload length fits.
  auto sized = [&](std::size_t size) {
    const std::string base = claims(R"("pad":"")");
    const std::size_t signature = core::text::base64url_encode(key.sign("x")).size();
    for (std::size_t blanks = 0; blanks < 4; ++blanks) {
      const std::string h = "{" + std::string(blanks, ' ') + header().substr(1);
      const std::size_t header_len = core::text::base64url_encode(h).size();
      const std::size_t want = size - header_len - 2 - signature;  // base64 length of the payload
      const std::size_t n = want * 3 / 4;
      if ((4 * n + 2) / 3 != want || n < base.size()) continue;
      std::string payload = base;
      payload.insert(payload.size() - 2, std::string(n - base.size(), 'p'));
      return key.token(h, payload);
    }
    return std::string();
  };
  const std::string exact = sized(kMaxIdentityTokenBytes);
  ASSERT_EQ(exact.size(), kMaxIdentityTokenBytes);
  EXPECT_TRUE(verify(exact));
  const std::string over = sized(kMaxIdentityTokenBytes + 1);
  ASSERT_EQ(over.size(), kMaxIdentityTokenBytes + 1);
  EXPECT_EQ(verify(over).error(), E::kInvalidToken);
}

TEST_F(VerifierTest, ClaimRules) {
  struct Case {
    const char* what;
    std::string payload;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"aud array of the audience", claims("", kNow - 10, kNow + 600, R"(["didiz"])"), true},
      {"aud array with another", claims("", kNow - 10, kNow + 600, R"(["didiz","x"])"), false},
      {"other aud", claims("", kNow - 10, kNow + 600, R"("x")"), false},
      {"iat in the future", claims("", kNow + 1, kNow + 600), false},
      {"iat now", claims("", kNow, kNow + 600), true},
      {"exp = iat", claims("", kNow - 10, kNow - 10), false},
      {"exp = iat + 3600", claims("", kNow - 10, kNow + 3'590), true},
      {"exp = iat + 3601", claims("", kNow - 10, kNow + 3'591), false},
      {"expired but otherwise valid", claims("", kNow - 100, kNow - 50), true},
      {"nbf now + 1", claims(R"("nbf":1000001)"), false},
      {"exp - iat overflows", claims("", INT64_MIN, INT64_MAX), false},
      {"sub of 2049 bytes",
       R"({"iss":"https://ci.example/","sub":")" + std::string(2'049, 's') +
           R"(","aud":"didiz","jti":"j","iat":999990,"exp":1000100})",
       false},
      {"sub of 2048 bytes",
       R"({"iss":"https://ci.example/","sub":")" + std::string(2'048, 's') +
           R"(","aud":"didiz","jti":"j","iat":999990,"exp":1000100})",
       true},
      {"jti of 257 bytes",
       R"({"iss":"https://ci.example/","sub":"s","aud":"didiz","jti":")" + std::string(257, 'j') +
           R"(","iat":999990,"exp":1000100})",
       false},
  };
  for (const auto& c : cases) {
    auto got = verify(key.token(header(), c.payload));
    EXPECT_EQ(got.has_value(), c.ok) << c.what;
  }
  // A signature by another key of the same kid fails.
  TestKey other(2048);
  EXPECT_EQ(verify(other.token(header(), claims())).error(), E::kInvalidToken);
}

TEST_F(VerifierTest, WeakIssuerKeyVerifiesNothing) {
  TestKey weak(1024);
  serve(json(discovery()), json(jwk_set({weak.jwk("k1")})));
  EXPECT_EQ(verify(weak.token(header(), claims())).error(), E::kInvalidToken);
}

TEST_F(VerifierTest, KeysStayFreshFor300AndUsableFor3600Seconds) {
  const std::string token = key.token(header(), claims("", kNow - 10, kNow + 3'000));
  ASSERT_TRUE(verify(token));
  ASSERT_TRUE(verify(token, kNow + 299));
  EXPECT_EQ(fetches(), 2);
  // Stale at 300: refresh fails, the old keys still serve until 3600.
  serve(unreachable(), unreachable());
  EXPECT_TRUE(verify(token, kNow + 300));
  EXPECT_EQ(fetches(), 3);
  EXPECT_TRUE(verify(token, kNow + 359));  // held back: no fetch within 60 s of a failure
  EXPECT_EQ(fetches(), 3);
  EXPECT_TRUE(verify(token, kNow + 3'599));
  EXPECT_EQ(fetches(), 4);
  EXPECT_EQ(verify(token, kNow + 3'600).error(), E::kIssuerUnavailable);
}

TEST_F(VerifierTest, FreshnessFollowsTheShorterMaxAgeCappedAt900) {
  serve(json(discovery(), {{"cache-control", "max-age=60"}}), json(jwk_set({key.jwk("k1")}), {{"cache-control", "max-age=7200"}}));
  const std::string token = key.token(header(), claims("", kNow - 10, kNow + 3'000));
  ASSERT_TRUE(verify(token));
  EXPECT_EQ(verifier->issuer(kIssuer)->snapshot_for_test().fresh_until_unix, kNow + 60);
  serve(json(discovery(), {{"cache-control", "max-age=7200"}}), json(jwk_set({key.jwk("k1")}), {{"cache-control", "max-age=7200"}}));
  ASSERT_TRUE(verify(token, kNow + 60));
  EXPECT_EQ(verifier->issuer(kIssuer)->snapshot_for_test().fresh_until_unix, kNow + 60 + 900);
}

TEST_F(VerifierTest, CachingDirectivesDecideWhatIsKept) {
  const std::string token = key.token(header(), claims("", kNow - 10, kNow + 3'000));
  // no-store: verified with the fetched keys, nothing kept.
  serve(json(discovery(), {{"cache-control", "no-store"}}), json(jwk_set({key.jwk("k1")})));
  ASSERT_TRUE(verify(token));
  ASSERT_TRUE(verify(token, kNow + 1));
  EXPECT_EQ(fetches(), 4);
  // no-cache: kept, but neither fresh nor usable.
  serve(json(discovery()), json(jwk_set({key.jwk("k1")}), {{"cache-control", "no-cache"}}));
  ASSERT_TRUE(verify(token, kNow + 2));
  auto cache = verifier->issuer(kIssuer)->snapshot_for_test();
  EXPECT_EQ(cache.fresh_until_unix, kNow + 2);
  EXPECT_EQ(cache.usable_until_unix, kNow + 2);
  // must-revalidate: after the fresh period a failed refresh fails the token.
  serve(json(discovery(), {{"cache-control", "must-revalidate"}}), json(jwk_set({key.jwk("k1")})));
  ASSERT_TRUE(verify(token, kNow + 100));
  serve(unreachable(), unreachable());
  EXPECT_EQ(verify(token, kNow + 400).error(), E::kIssuerUnavailable);
}

TEST_F(VerifierTest, UnknownKidForcesOneRefreshPerFreshPeriod) {
  ASSERT_TRUE(verify(key.token(header(), claims())));
  EXPECT_EQ(fetches(), 2);
  TestKey rotated(2048);
  const std::string unknown = rotated.token(header("k2"), claims());
  EXPECT_EQ(verify(unknown, kNow + 5).error(), E::kUnknownSigningKey);
  EXPECT_EQ(fetches(), 4);
  EXPECT_EQ(verify(unknown, kNow + 30).error(), E::kUnknownSigningKey);
  EXPECT_EQ(fetches(), 4);
  // The known key still answers from the table.
  EXPECT_TRUE(verify(key.token(header(), claims()), kNow + 31));
  EXPECT_EQ(fetches(), 4);
}

TEST_F(VerifierTest, DiscoveryDocumentForms) {
  const std::string token = key.token(header(), claims());
  const std::string algs = R"(["RS256"])";
  struct Case {
    std::string doc;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {R"({"other":[1],)" + discovery().substr(1), true},
      {"[\"" + std::string(kIssuer) + "\",\"" + kJwks + "\"," + algs + "]", true},  // the three values in order
      {"[\"" + std::string(kJwks) + "\",\"" + kIssuer + "\"," + algs + "]", false},
      {R"({"issuer":"x",)" + discovery().substr(1), false},  // a repeated member
      {R"({"issuer":")" + std::string(kIssuer) + R"(","jwks_uri":")" + kJwks + "\"}", false},  // no algorithms: no RS256
      {R"({"issuer":")" + std::string(kIssuer) + R"(","jwks_uri":7,"id_token_signing_alg_values_supported":)" + algs + "}", false},
      {discovery() + " x", false},
  };
  for (const auto& c : cases) {
    verifier = *IdentityTokenVerifier::build(kAudience, {kIssuer}, http);
    serve(json(c.doc), json(jwk_set({key.jwk("k1")})));
    EXPECT_EQ(verify(token).has_value(), c.accepted) << c.doc;
  }
}

TEST_F(VerifierTest, IssuerResponsesThatAreRefused) {
  const std::string token = key.token(header(), claims());
  struct Case {
    const char* what;
    Canned disc;
    Canned keys;
    E want;
  };
  const std::vector<Case> cases = {
      {"issuer with trailing slash difference", json(discovery("https://ci.example")), json(jwk_set({key.jwk("k1")})), E::kInvalidIssuerResponse},
      {"only ES256", json(discovery(kIssuer, R"(["ES256"])")), json(jwk_set({key.jwk("k1")})), E::kInvalidIssuerResponse},
      {"no algorithms", json(discovery(kIssuer, "[]")), json(jwk_set({key.jwk("k1")})), E::kInvalidIssuerResponse},
      {"http jwks_uri", json(discovery(kIssuer, R"(["RS256"])", "http://keys.ci.example/jwks")), json("{}"), E::kInvalidIssuerResponse},
      {"jwks_uri with query", json(discovery(kIssuer, R"(["RS256"])", "https://keys.ci.example/jwks?a=1")), json("{}"), E::kInvalidIssuerResponse},
      {"refused destination", json(discovery(kIssuer, R"(["RS256"])", "https://10.0.0.1/jwks")), json("{}"), E::kDestinationRefused},
      {"keys unusable", json(discovery()), json(jwk_set({key.jwk("k1", R"("use":"enc")")})), E::kInvalidIssuerResponse},
      {"discovery down", unreachable(), json("{}"), E::kIssuerUnavailable},
  };
  http->refused_hosts = {"10.0.0.1"};
  for (const auto& c : cases) {
    // A fresh verifier each time: nothing cached to fall back on.
    verifier = *IdentityTokenVerifier::build(kAudience, {kIssuer}, http);
    serve(c.disc, c.keys);
    EXPECT_EQ(verify(token).error(), c.want) << c.what;
  }
  EXPECT_EQ(http->sent["https://10.0.0.1/jwks"], 0);
}

TEST_F(VerifierTest, CancelledRefreshLeavesTheCacheAndLockAlone) {
  const std::string token = key.token(header(), claims("", kNow - 10, kNow + 3'000));
  ASSERT_TRUE(verify(token));
  const auto before = verifier->issuer(kIssuer)->snapshot_for_test();
  Canned hang = json(discovery());
  hang.hang = true;
  serve(hang, json(jwk_set({key.jwk("k1")})));
  asio::cancellation_signal cancel;
  bool finished = false;
  asio::co_spawn(ctx, verifier->verify_identity_token(token, kAudience, kNow + 400),
                 asio::bind_cancellation_slot(cancel.slot(), [&](std::exception_ptr, auto) { finished = true; }));
  ctx.restart();
  while (http->sent[kDiscovery] < 2) ctx.run_one();
  cancel.emit(asio::cancellation_type::terminal);
  ctx.run();
  EXPECT_TRUE(finished);
  const auto after = verifier->issuer(kIssuer)->snapshot_for_test();
  EXPECT_EQ(after.fresh_until_unix, before.fresh_until_unix);
  EXPECT_EQ(after.next_refresh_unix, before.next_refresh_unix);
  EXPECT_EQ(after.keys, before.keys);
  // The lock was released: the next verification refreshes normally.
  serve(json(discovery()), json(jwk_set({key.jwk("k1")})));
  EXPECT_TRUE(verify(token, kNow + 401));
}

TEST(IdentityTokenVerifierBuild, MisconfiguredAudienceOrIssuer) {
  auto http = std::make_shared<ScriptedProvider>();
  EXPECT_EQ(IdentityTokenVerifier::build("  ", {kIssuer}, http).error(), E::kMisconfigured);
  EXPECT_EQ(IdentityTokenVerifier::build("didiz", {"https://ci.example/?x=1"}, http).error(), E::kMisconfigured);
  EXPECT_EQ(message(E::kDestinationRefused), "the issuer named a destination the outbound policy refuses");
}

}  // namespace
}  // namespace didiz::identity::oidc
