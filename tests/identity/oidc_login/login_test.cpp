#include <gtest/gtest.h>

#include "core/text/percent.hpp"
#include "identity/oidc/fixture.hpp"
#include "identity/oidc/urls.hpp"
#include "identity/oidc_login/exchange.hpp"
#include "identity/oidc_login/flow.hpp"
#include "identity/oidc_login/metadata.hpp"
#include "identity/oidc_login/records.hpp"

namespace didiz::identity::oidc_login {
namespace {

using namespace oidc::test_support;
using K = OidcLoginErrorKind;

constexpr const char* kIssuer = "https://idp.example/realms/main";
constexpr const char* kDiscovery = "https://idp.example/realms/main/.well-known/openid-configuration";
constexpr const char* kJwks = "https://idp.example/keys";
constexpr const char* kToken = "https://idp.example/token";
constexpr const char* kAuthorize = "https://idp.example/auth";

std::string discovery(std::string_view authorize = kAuthorize, std::string_view token = kToken,
                      std::string_view algs = R"(["RS256"])", std::string_view issuer = kIssuer) {
  return R"({"issuer":")" + std::string(issuer) + R"(","authorization_endpoint":")" + std::string(authorize) +
         R"(","token_endpoint":")" + std::string(token) + R"(","jwks_uri":")" + kJwks +
         R"(","id_token_signing_alg_values_supported":)" + std::string(algs) + "}";
}

// Records who signed in; can be made to fail like a read-only store.
class FakeStore final : public ExternalIdentityStore {
 public:
  mutable std::vector<std::pair<ExternalLogin, std::vector<LoginGrant>>> calls;
  bool read_only = false;
  asio::awaitable<std::expected<ServerUser, core::Error>> resolve_external_identity(
      const ExternalLogin& login, const std::vector<LoginGrant>& grants) const override {
    if (read_only) co_return std::unexpected(core::Error("metadata store is read-only"));
    calls.emplace_back(login, grants);
    ServerUser u;
    u.id = "usr_" + std::string(32, 'a');
    u.name = login.name;
    co_return u;
  }
};

class LoginTest : public ::testing::Test {
 protected:
  LoginTest()
      : key(2048),
        http(std::make_shared<ScriptedProvider>()),
        store(std::make_shared<FakeStore>()),
        sealer(SessionSealer::derive_payload_keys("a session key of at least thirty-two bytes")) {
    http->script[kDiscovery] = {json(discovery())};
    http->script[kJwks] = {json(jwk_set({key.jwk("k1")}))};
    auto p = std::make_shared<OidcLoginProvider>(make_provider());
    provider = p;
    providers.emplace("corp", p);
  }

  OidcLoginProvider make_provider() {
    return OidcLoginProvider{
        .id = "corp",
        .issuer = kIssuer,
        .discovery_url = oidc::oidc_discovery_url(*core::url::Url::parse(kIssuer)),
        .client_id = "client-a",
        .client_secret = "s3cret",
        .redirect_uri = "https://didiz.example/_/login/corp/callback",
        .scope = oidc::oidc_scope_text({"profile", "email"}),
        .clock_skew_secs = 60,
        .claims = ClaimMapping{"corp", "sub", "name", "groups"},
        .group_mapping = {{"dev", "repository_reader", "internal"}, {"ops", "operator", std::nullopt}},
        .store = store,
        .http = http,
        .metadata = std::make_shared<ProviderMetadataCache>(),
    };
  }

  std::string id_token(std::int64_t now, std::string_view nonce, std::string_view extra = "",
                       std::string_view kid = "k1") {
    std::string payload = R"({"iss":")" + std::string(kIssuer) + R"(","sub":"u-1","name":"Ada","aud":"client-a","nonce":")" +
                          std::string(nonce) + R"(","iat":)" + std::to_string(now) + R"(,"exp":)" + std::to_string(now + 300) +
                          R"(,"groups":["ops","dev","qa"])";
    if (!extra.empty()) payload += "," + std::string(extra);
    payload += "}";
    return key.token(R"({"alg":"RS256","kid":")" + std::string(kid) + R"("})", payload);
  }

  template <class T>
  T await(asio::awaitable<T> op) {
    return run(ctx, std::move(op));
  }

  TestKey key;
  std::shared_ptr<ScriptedProvider> http;
  std::shared_ptr<FakeStore> store;
  SessionSealer sealer;
  std::shared_ptr<const OidcLoginProvider> provider;
  OidcProviders providers;
  asio::io_context ctx;
};

// ---- records ----

TEST(PendingLoginCookie, SealsInFieldOrderAndRefusesDamagedValues) {
  auto sealer = SessionSealer::derive_payload_keys("a session key of at least thirty-two bytes");
  const PendingLogin p{"corp", "st", "no", "ve", "ch"};
  const auto a = seal_pending_login(sealer.pre_authentication_key(), p, 2'000);
  const auto b = seal_pending_login(sealer.pre_authentication_key(), p, 2'000);
  EXPECT_NE(a, b);
  EXPECT_EQ(open_envelope_json(sealer.pre_authentication_key(), a),
            R"({"exp":2000,"data":{"provider":"corp","state":"st","nonce":"no","verifier":"ve","challenge":"ch"}})");
  ASSERT_TRUE(open_pending_login(sealer.pre_authentication_key(), b, 1'999));
  EXPECT_EQ(open_pending_login(sealer.pre_authentication_key(), b, 1'999)->verifier, "ve");
  EXPECT_FALSE(open_pending_login(sealer.pre_authentication_key(), a, 2'000));  // exp == now is expired

  std::string changed = a;
  changed[20] = changed[20] == 'A' ? 'B' : 'A';
  const auto raw = *core::text::base64url_decode(a);
  for (const std::string& bad : {changed, a + "=", core::text::base64url_encode(raw.substr(0, 27)),
                                 seal_payload(sealer.browser_session_key(), p, 2'000)}) {
    EXPECT_FALSE(open_pending_login(sealer.pre_authentication_key(), bad, 1'000)) << bad;
  }
  for (std::string provider : {"", "a/b"}) {
    auto sealed = seal_pending_login(sealer.pre_authentication_key(), PendingLogin{provider, "s", "n", "v", "c"}, 2'000);
    EXPECT_FALSE(open_pending_login(sealer.pre_authentication_key(), sealed, 1'000)) << provider;
  }
  const auto twice = seal_envelope_json(sealer.pre_authentication_key(),
                                        R"({"exp":2000,"data":{"provider":"p","state":"s","state":"s","nonce":"n","verifier":"v","challenge":"c"}})");
  EXPECT_FALSE(open_pending_login(sealer.pre_authentication_key(), twice, 1'000));
  const auto extra = seal_envelope_json(sealer.pre_authentication_key(),
                                        R"({"exp":2000,"data":{"provider":"p","x":1,"state":"s","nonce":"n","verifier":"v","challenge":"c"}})");
  EXPECT_TRUE(open_pending_login(sealer.pre_authentication_key(), extra, 1'000));
}

TEST(SignInDocuments, DiscoveryAndTokenAnswers) {
  auto d = read_login_discovery(R"({"issuer":"i","authorization_endpoint":"a","token_endpoint":"t","jwks_uri":"j"})");
  ASSERT_TRUE(d);
  EXPECT_TRUE(d->id_token_signing_alg_values_supported.empty());
  EXPECT_FALSE(read_login_discovery(R"({"issuer":"i","authorization_endpoint":"a","token_endpoint":"t"})"));
  EXPECT_EQ(read_token_response(R"({"access_token":"x","id_token":"t","token_type":"Bearer","expires_in":1})"), "t");
  EXPECT_EQ(read_token_error_response(R"({"error":"invalid_grant"})"), OAuthErrorCode::kInvalidGrant);
  EXPECT_EQ(read_token_error_response(R"({"error":"Invalid_Grant"})"), OAuthErrorCode::kOther);
  EXPECT_FALSE(read_token_error_response("[]"));
  EXPECT_EQ(clear_cookie_text("didiz_login", "/_/login"), "didiz_login=; Path=/_/login; Max-Age=0; HttpOnly; Secure; SameSite=Lax");
}

// ---- metadata ----

TEST_F(LoginTest, MetadataFreshFor300SecondsThenHeldBackAfterAFailure) {
  ASSERT_TRUE(await(provider_metadata(*provider, 1'000, std::nullopt)));
  ASSERT_TRUE(await(provider_metadata(*provider, 1'299, std::nullopt)));
  EXPECT_EQ(http->total_sent(), 2);
  http->script[kDiscovery] = {unreachable()};
  ASSERT_TRUE(await(provider_metadata(*provider, 1'300, std::nullopt)));  // stale but usable
  EXPECT_EQ(http->total_sent(), 3);
  ASSERT_TRUE(await(provider_metadata(*provider, 1'330, std::nullopt)));
  EXPECT_EQ(http->total_sent(), 3);
  ASSERT_TRUE(await(provider_metadata(*provider, 1'360, std::nullopt)));
  EXPECT_EQ(http->total_sent(), 4);
  EXPECT_EQ(await(provider_metadata(*provider, 4'600, std::nullopt)).error().kind, K::kMetadataUnavailable);
}

TEST_F(LoginTest, MetadataRefusals) {
  struct Case {
    const char* what;
    std::string doc;
    K want;
  };
  http->refused_hosts = {"10.1.1.1"};
  const std::vector<Case> cases = {
      {"http authorization endpoint", discovery("http://idp.example/auth"), K::kMetadataInvalid},
      {"user name in authorization endpoint", discovery("https://u@idp.example/auth"), K::kMetadataInvalid},
      {"lower-case rs256", discovery(kAuthorize, kToken, R"(["rs256"])"), K::kMetadataInvalid},
      {"issuer with trailing slash", discovery(kAuthorize, kToken, R"(["RS256"])", "https://idp.example/realms/main/"), K::kMetadataInvalid},
      {"untrusted token endpoint", discovery(kAuthorize, "https://10.1.1.1/token"), K::kEndpointUntrusted},
  };
  for (const auto& c : cases) {
    auto p = std::make_shared<OidcLoginProvider>(make_provider());
    http->script[kDiscovery] = {json(c.doc)};
    EXPECT_EQ(await(provider_metadata(*p, 1'000, std::nullopt)).error().kind, c.want) << c.what;
  }
  // The same refused host is fine for the browser-facing authorization endpoint.
  auto p = std::make_shared<OidcLoginProvider>(make_provider());
  http->script[kDiscovery] = {json(discovery("https://10.1.1.1/auth?x=1"))};
  EXPECT_TRUE(await(provider_metadata(*p, 1'000, std::nullopt)));
}

// ---- identity token ----

TEST_F(LoginTest, IdTokenTimeRulesWithClockSkew) {
  auto check = [&](std::string_view claims_json) {
    std::string payload = R"({"iss":")" + std::string(kIssuer) + R"(","sub":"u","aud":"client-a","nonce":"n",)" +
                          std::string(claims_json) + "}";
    return await(check_id_token(*provider, key.token(R"({"alg":"RS256","kid":"k1"})", payload), "n", 1'000));
  };
  EXPECT_TRUE(check(R"("iat":900,"exp":941)"));
  EXPECT_EQ(check(R"("iat":900,"exp":940)").error().kind, K::kIdTokenRejected);
  EXPECT_TRUE(check(R"("iat":1060,"exp":2000)"));
  EXPECT_FALSE(check(R"("iat":1061,"exp":2000)"));
  EXPECT_TRUE(check(R"("iat":900,"exp":2000,"nbf":1060)"));
  EXPECT_FALSE(check(R"("iat":900,"exp":2000,"nbf":1061)"));
  EXPECT_TRUE(check(R"("iat":-9223372036854775808,"exp":9223372036854775807,"nbf":null,"azp":null)"));
  EXPECT_FALSE(check(R"("iat":900,"exp":1700000000.5)"));
}

TEST_F(LoginTest, IdTokenAudienceNonceAndKeys) {
  const std::int64_t now = 1'000;
  EXPECT_TRUE(await(check_id_token(*provider, id_token(now, "n-1"), "n-1", now)));
  EXPECT_EQ(await(check_id_token(*provider, id_token(now, "n-1"), "n-2", now)).error().kind, K::kIdTokenRejected);
  auto aud = [&](std::string_view extra) {
    std::string payload = R"({"iss":")" + std::string(kIssuer) + R"(","sub":"u","nonce":"n","iat":1000,"exp":1300,)" +
                          std::string(extra) + "}";
    return await(check_id_token(*provider, key.token(R"({"alg":"RS256","kid":"k1"})", payload), "n", now)).has_value();
  };
  EXPECT_FALSE(aud(R"("aud":["client-a","other"])"));
  EXPECT_TRUE(aud(R"("aud":["client-a","other"],"azp":"client-a")"));
  EXPECT_FALSE(aud(R"("aud":["client-a","other"],"azp":"other")"));
  EXPECT_TRUE(aud(R"("aud":["client-a"])"));
  EXPECT_FALSE(aud(R"("aud":"client-b")"));

  const int before = http->total_sent();
  EXPECT_EQ(await(check_id_token(*provider, key.token(R"({"alg":"RS384","kid":"k1"})", "{}"), "n", now)).error().kind,
            K::kIdTokenRejected);
  EXPECT_EQ(http->total_sent(), before);  // refused before any metadata
  EXPECT_EQ(await(check_id_token(*provider, id_token(now, "n", "", "k9"), "n", now)).error().kind, K::kSigningKeyUnknown);
  EXPECT_EQ(http->total_sent(), before + 2);  // the one early refresh
  EXPECT_EQ(await(check_id_token(*provider, id_token(now, "n", "", "k8"), "n", now + 10)).error().kind,
            K::kSigningKeyUnknown);
  EXPECT_EQ(http->total_sent(), before + 2);

  TestKey weak(1024);
  auto p = std::make_shared<OidcLoginProvider>(make_provider());
  http->script[kJwks] = {json(jwk_set({weak.jwk("w")}))};
  std::string payload = R"({"iss":")" + std::string(kIssuer) + R"(","sub":"u","aud":"client-a","nonce":"n","iat":1000,"exp":1300})";
  EXPECT_EQ(await(check_id_token(*p, weak.token(R"({"alg":"RS256","kid":"w"})", payload), "n", now)).error().kind,
            K::kIdTokenRejected);
}

TEST(SignInGrants, GroupsMapToSortedDistinctGrants) {
  const std::vector<GroupGrantRule> mapping = {{"dev", "repository_reader", "internal"},
                                               {"ops", "operator", std::nullopt},
                                               {"qa", "operator", std::nullopt},
                                               {"dev", "repository_reader", std::nullopt}};
  EXPECT_EQ(grants_for_groups(mapping, {"dev", "ops"}),
            (std::vector<LoginGrant>{{"operator", std::nullopt},
                                     {"repository_reader", "internal"},
                                     {"repository_reader", std::nullopt}}));
  EXPECT_EQ(grants_for_groups(mapping, {"ops", "qa"}), (std::vector<LoginGrant>{{"operator", std::nullopt}}));
  EXPECT_TRUE(grants_for_groups(mapping, {"other"}).empty());
}

// ---- exchange ----

TEST_F(LoginTest, TokenRequestFormAndClientAuthentication) {
  EXPECT_EQ(token_request_body(*provider, "a b", "x/y"),
            "grant_type=authorization_code&code=a+b&redirect_uri=https%3A%2F%2Fdidiz.example%2F_%2Flogin%2Fcorp%2Fcallback"
            "&code_verifier=x%2Fy&client_id=client-a");
  const PendingLogin pending{"corp", "st", "n-1", "ver", "ch"};
  http->script[kToken] = {json(R"({"id_token":")" + id_token(1'000, "n-1") + R"(","access_token":"x"})")};
  auto user = await(exchange_authorization_code(*provider, {"st", "c"}, pending, 1'000));
  ASSERT_TRUE(user);
  const auto& request = http->requests.back();
  EXPECT_EQ(request.url, kToken);
  EXPECT_EQ(request.headers.all("authorization").size(), 1u);
  EXPECT_EQ(request.headers.get("authorization"), "Basic " + core::text::base64_standard_encode("client-a:s3cret"));
  ASSERT_EQ(store->calls.size(), 1u);
  EXPECT_EQ(store->calls[0].first.identity.subject, "u-1");
  EXPECT_EQ(store->calls[0].second, (std::vector<LoginGrant>{{"operator", std::nullopt}, {"repository_reader", "internal"}}));

  auto public_client = std::make_shared<OidcLoginProvider>(make_provider());
  public_client->client_secret.reset();
  ASSERT_TRUE(await(exchange_authorization_code(*public_client, {"st", "c"}, pending, 1'000)));
  EXPECT_FALSE(http->requests.back().headers.contains("authorization"));
}

TEST_F(LoginTest, ExchangeFailures) {
  const PendingLogin pending{"corp", "state-xyz", "n-1", "ver", "ch"};
  auto kind_of = [&](Canned answer, CallbackParams params = {"state-xyz", "c"}) -> OidcLoginError {
    http->script[kToken] = {std::move(answer)};
    auto r = await(exchange_authorization_code(*provider, params, pending, 1'000));
    EXPECT_FALSE(r);
    return std::get<OidcLoginError>(r.error());
  };
  const int before = http->total_sent();
  EXPECT_EQ(kind_of(json("{}"), {"state-xyZ", "c"}).kind, K::kStateMismatch);
  EXPECT_EQ(kind_of(json("{}"), {"state-xy", "c"}).kind, K::kStateMismatch);
  EXPECT_EQ(http->total_sent(), before);

  Canned grant = json(R"({"error":"invalid_grant","error_description":"nope"})");
  grant.status = 400;
  EXPECT_EQ(kind_of(grant), (OidcLoginError{K::kTokenRequestRejected, OAuthErrorCode::kInvalidGrant, 400}));
  grant.status = 401;
  EXPECT_EQ(kind_of(grant), (OidcLoginError{K::kTokenRequestRejected, OAuthErrorCode::kInvalidGrant, 401}));
  Canned html = json(R"({"id_token":"x"})");
  html.headers = {{"content-type", "text/html"}};
  EXPECT_EQ(kind_of(html), (OidcLoginError{K::kProviderResponseInvalid, OAuthErrorCode::kOther, 200}));
  EXPECT_EQ(kind_of(json(R"({"access_token":"x"})")).kind, K::kProviderResponseInvalid);
  Canned array = json("[]");
  array.status = 500;
  EXPECT_EQ(kind_of(array), (OidcLoginError{K::kProviderResponseInvalid, OAuthErrorCode::kOther, 500}));
  EXPECT_EQ(kind_of(json(std::string(65'537, ' '))).kind, K::kProviderResponseInvalid);
  Canned at_limit = json(R"({"error":"x"})" + std::string(65'536 - 13, ' '));
  at_limit.status = 400;
  EXPECT_EQ(kind_of(at_limit), (OidcLoginError{K::kTokenRequestRejected, OAuthErrorCode::kOther, 400}));
  EXPECT_EQ(kind_of(unreachable()).kind, K::kProviderUnreachable);

  const PendingLogin other{"other", "state-xyz", "n-1", "ver", "ch"};
  auto r = await(exchange_authorization_code(*provider, {"state-xyz", "c"}, other, 1'000));
  EXPECT_EQ(std::get<OidcLoginError>(r.error()).kind, K::kProviderMismatch);
}

// ---- start and callback ----

TEST_F(LoginTest, StartRedirectsWithTheEightParametersAndASealedCookie) {
  auto a = await(start_oidc_login(providers, "corp", &sealer, 1'000));
  ASSERT_EQ(a.status, 303);
  EXPECT_TRUE(a.no_store);
  auto url = *core::url::Url::parse(*a.location);
  EXPECT_EQ(url.href().substr(0, std::string_view(kAuthorize).size() + 1), std::string(kAuthorize) + "?");
  auto pairs = core::text::form_urlencoded_parse(*url.query());
  std::vector<std::string> names;
  for (auto& [k, v] : pairs) names.push_back(k);
  EXPECT_EQ(names, (std::vector<std::string>{"response_type", "client_id", "redirect_uri", "scope", "state", "nonce",
                                             "code_challenge", "code_challenge_method"}));
  EXPECT_NE(url.query()->find("scope=openid+profile+email"), std::string::npos);
  EXPECT_NE(url.query()->find("redirect_uri=https%3A%2F%2Fdidiz.example"), std::string::npos);

  ASSERT_EQ(a.cookies.size(), 1u);
  const std::string& cookie = a.cookies[0];
  const std::string prefix = "didiz_login=";
  const std::string suffix = "; Path=/_/login; Max-Age=600; HttpOnly; Secure; SameSite=Lax";
  ASSERT_TRUE(cookie.starts_with(prefix) && cookie.ends_with(suffix)) << cookie;
  const auto value = cookie.substr(prefix.size(), cookie.size() - prefix.size() - suffix.size());
  auto pending = open_pending_login(sealer.pre_authentication_key(), value, 1'599);
  ASSERT_TRUE(pending);
  EXPECT_FALSE(open_pending_login(sealer.pre_authentication_key(), value, 1'600));
  EXPECT_EQ(pending->state, pairs[4].second);
  EXPECT_EQ(pending->nonce, pairs[5].second);
  EXPECT_EQ(pending->challenge, pairs[6].second);
  for (const auto* v : {&pending->state, &pending->nonce, &pending->verifier, &pending->challenge}) {
    EXPECT_EQ(v->size(), 43u);
  }
  // Metadata is fresh: the second start sends nothing and makes new secrets.
  const int sent = http->total_sent();
  auto b = await(start_oidc_login(providers, "corp", &sealer, 1'001));
  EXPECT_EQ(http->total_sent(), sent);
  EXPECT_NE(b.location, a.location);
}

TEST_F(LoginTest, StartFailures) {
  auto a = await(start_oidc_login(providers, "Corp", &sealer, 1'000));
  EXPECT_EQ(a.status, 404);
  EXPECT_EQ(a.body, "no OIDC login provider with that name");
  EXPECT_EQ(await(start_oidc_login(providers, "corp", nullptr, 1'000)).body, "browser login is not configured");
  http->script[kDiscovery] = {unreachable()};
  auto down = await(start_oidc_login(providers, "corp", &sealer, 1'000));
  EXPECT_EQ(down.status, 503);
  EXPECT_EQ(down.body, "the login provider is unavailable");
  EXPECT_TRUE(down.cookies.empty());
  EXPECT_EQ(http->total_sent(), 1);
  EXPECT_EQ(await(start_oidc_login(providers, "corp", &sealer, 1'059)).status, 503);
  EXPECT_EQ(http->total_sent(), 1);
}

TEST_F(LoginTest, CallbackAnswers) {
  const PendingLogin pending{"corp", "st", "n-1", "ver", "ch"};
  const auto cookie = seal_pending_login(sealer.pre_authentication_key(), pending, 1'600);
  const std::string clear = "didiz_login=; Path=/_/login; Max-Age=0; HttpOnly; Secure; SameSite=Lax";
  auto callback = [&](std::optional<std::string_view> query, std::optional<std::string_view> c = std::nullopt,
                      std::string_view id = "corp") {
    return await(oidc_login_callback(providers, id, query, c, &sealer, 1'000));
  };
  for (const char* q : {"state=st&code=a&code=b", "code=a", "state=st", "state=st&code=a&error=x"}) {
    auto a = callback(q, cookie);
    EXPECT_EQ(a.status, 400) << q;
    EXPECT_EQ(a.body, "invalid authentication response");
  }
  EXPECT_EQ(callback("state=st&code=a", std::nullopt, "nobody").status, 404);
  auto lost = callback("state=st&code=a");
  EXPECT_EQ(lost.status, 400);
  EXPECT_EQ(lost.body, "the login session is missing or has expired; start again");
  EXPECT_EQ(lost.cookies, std::vector<std::string>{clear});

  auto denied = callback("state=st&error=access_denied&error_description=%3Cb%3E", cookie);
  EXPECT_EQ(denied.status, 401);
  EXPECT_EQ(denied.body, "authentication was denied");
  EXPECT_EQ(denied.cookies, std::vector<std::string>{clear});
  auto mismatch = callback("state=other&error=access_denied", cookie);
  EXPECT_EQ(mismatch.body, "authentication failed");
  EXPECT_TRUE(mismatch.cookies.empty());
  EXPECT_EQ(callback("state=st&error=Access_Denied", cookie).body, "authentication failed");
  EXPECT_EQ(callback("state=st&error=temporarily_unavailable", cookie).status, 503);

  Canned grant = json(R"({"error":"invalid_grant"})");
  grant.status = 400;
  http->script[kToken] = {grant};
  auto failed = callback("state=st&code=c", cookie);
  EXPECT_EQ(failed.status, 401);
  EXPECT_EQ(failed.body, "authentication failed");
  EXPECT_TRUE(failed.cookies.empty());
  grant.status = 401;
  http->script[kToken] = {grant};
  EXPECT_EQ(callback("state=st&code=c", cookie).body, "the login provider returned an invalid response");

  http->script[kToken] = {json(R"({"id_token":")" + id_token(1'000, "n-1") + "\"}")};
  store->read_only = true;
  auto ro = callback("state=st&code=c", cookie);
  EXPECT_EQ(ro.status, 500);
  EXPECT_EQ(ro.body, "the login store is unavailable");
  store->read_only = false;

  auto ok = callback("state=st&code=c", cookie);
  ASSERT_EQ(ok.status, 303);
  EXPECT_EQ(ok.location, "/");
  EXPECT_TRUE(ok.no_store);
  ASSERT_EQ(ok.cookies.size(), 2u);
  EXPECT_TRUE(ok.cookies[0].starts_with("didiz_session="));
  EXPECT_TRUE(ok.cookies[0].ends_with("; Path=/; Max-Age=43200; HttpOnly; Secure; SameSite=Lax"));
  EXPECT_EQ(ok.cookies[1], clear);
  const auto session = ok.cookies[0].substr(14, ok.cookies[0].find(';') - 14);
  auto user = open_session_envelope(sealer, session, 1'000 + 43'199);
  ASSERT_TRUE(user);
  EXPECT_EQ(user->name.display, "Ada");
  EXPECT_FALSE(open_session_envelope(sealer, session, 1'000 + 43'200));
  // The query is decoded before the state comparison reaches the exchange.
  const auto spaced = seal_pending_login(sealer.pre_authentication_key(), PendingLogin{"corp", "s t", "n-1", "v", "c"}, 1'600);
  http->script[kToken] = {json(R"({"id_token":")" + id_token(1'000, "n-1") + "\"}")};
  EXPECT_EQ(callback("state=s%20t&code=a+b", spaced).status, 303);
  EXPECT_NE(http->requests.back().body.find("code=a+b&"), std::string::npos);
}

}  // namespace
}  // namespace didiz::identity::oidc_login
