// The browser sign-in routes, run in-process on a serving state assembled
// here: a metadata store in a temporary directory, the password worker with a
// cheap policy, a session sealer, and one OpenID provider answered by a
// scripted transport with an RSA key made at test time.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/http/router.hpp"
#include "core/text/percent.hpp"
#include "driver/login/identity_store.hpp"
#include "driver/state/app_state.hpp"
#include "driver/users/local_authentication.hpp"
#include "events/log_capture.hpp"
#include "http/handlers/login.hpp"
#include "http/handlers/login_password.hpp"
#include "identity/oidc/fixture.hpp"
#include "identity/oidc/urls.hpp"
#include "identity/oidc_login/records.hpp"
#include "storage/meta/records/role_grant.hpp"
#include "storage/meta/records/users.hpp"
#include "storage/meta/temp_dir.hpp"

namespace didiz::http::handlers {
namespace {

namespace asio = boost::asio;
namespace meta = storage::meta;
namespace oidc_login = identity::oidc_login;
using namespace identity::oidc::test_support;
using core::http::Request;
using core::http::Response;

constexpr std::int64_t kNow = 1'700'000'000;
constexpr const char* kIssuer = "https://idp.example";
constexpr const char* kDiscovery = "https://idp.example/.well-known/openid-configuration";
constexpr const char* kToken = "https://idp.example/token";
constexpr const char* kSessionKey = "a session key of at least thirty-two bytes";

template <class T>
T run(asio::awaitable<T> task) {
  asio::io_context io;
  auto f = asio::co_spawn(io, std::move(task), asio::use_future);
  io.run();
  return f.get();
}

std::string cookie_value(std::string_view set_cookie) {
  const auto eq = set_cookie.find('=');
  return std::string(set_cookie.substr(eq + 1, set_cookie.find(';') - eq - 1));
}

std::map<std::string, std::string> query_of(std::string_view location) {
  std::map<std::string, std::string> out;
  for (auto& [k, v] : core::text::form_urlencoded_parse(location.substr(location.find('?') + 1))) out[k] = v;
  return out;
}

std::string body_of(const Response& r) { return r.body.bytes(); }

struct SignIn {
  meta::test_support::TempDir dir;
  meta::MetaStore store = *meta::MetaStore::open(dir.db());
  core::async::BlockingPool pool{{.threads = 4, .thread_name = "test-login"}};
  identity::PasswordPolicy policy = *identity::PasswordPolicy::make(1024, 1, 1);
  std::shared_ptr<const driver::users::LocalAuthentication> auth =
      std::make_shared<const driver::users::LocalAuthentication>(meta::AsyncMetaStore(store, pool), pool, policy);
  std::shared_ptr<ScriptedProvider> http = std::make_shared<ScriptedProvider>();
  TestKey key{2048};
  std::shared_ptr<driver::state::AppState> state;

  explicit SignIn(bool sealer = true, std::vector<std::string> extra_providers = {}) {
    http->script[kDiscovery] = {json(R"({"issuer":"https://idp.example","authorization_endpoint":"https://idp.example/auth?tenant=t1","token_endpoint":"https://idp.example/token","jwks_uri":"https://idp.example/keys","id_token_signing_alg_values_supported":["RS256"]})")};
    http->script["https://idp.example/keys"] = {json(jwk_set({key.jwk("k1")}))};
    driver::state::ServingCore core;
    core.meta = store;
    core.clock = [] { return kNow; };
    core.local_authentication = auth;
    state = std::make_shared<driver::state::AppState>(std::move(core));
    oidc_login::OidcProviders providers;
    providers.emplace("corp", provider("corp"));
    for (const auto& id : extra_providers) providers.emplace(id, provider(id));
    EXPECT_TRUE(state->install_oidc_login_providers(std::move(providers)));
    if (sealer) {
      EXPECT_TRUE(state->install_session_sealer(identity::SessionSealer::derive_payload_keys(kSessionKey)));
    }
  }

  std::shared_ptr<const oidc_login::OidcLoginProvider> provider(const std::string& id) {
    return std::make_shared<const oidc_login::OidcLoginProvider>(oidc_login::OidcLoginProvider{
        .id = id,
        .issuer = kIssuer,
        .discovery_url = identity::oidc::oidc_discovery_url(*core::url::Url::parse(kIssuer)),
        .client_id = "client-a",
        .client_secret = "s3cret",
        .redirect_uri = "https://didiz.example/_/login/" + id + "/callback",
        .scope = "openid profile",
        .clock_skew_secs = 60,
        .claims = identity::ClaimMapping{id, "sub", "name", "groups"},
        .group_mapping = {{"dev", "repository_reader", "internal"}, {"ops", "operator", std::nullopt}},
        .store = std::make_shared<const driver::login::MetaExternalIdentityStore>(meta::AsyncMetaStore(store, pool)),
        .http = http,
        .metadata = std::make_shared<oidc_login::ProviderMetadataCache>(),
    });
  }

  static Request get(std::string target, std::optional<std::string> provider = std::nullopt) {
    Request r;
    r.target = std::move(target);
    if (provider) r.extensions.insert(core::http::PathParams{{{"provider", *provider}}});
    return r;
  }

  static Request form(std::string target, std::string body, std::vector<std::pair<std::string, std::string>> headers) {
    Request r;
    r.method = core::http::Method::post();
    r.target = std::move(target);
    for (auto& [k, v] : headers) r.headers.append(k, std::move(v));
    r.body = core::http::Body::from_bytes(std::move(body));
    return r;
  }

  // Start and callback for subject `sub`; the callback's response.
  Response sign_in_with_provider(std::string_view sub) {
    Response start = run(start_oidc_login(*state, get("/_/login/corp", "corp")));
    EXPECT_EQ(start.status, 303);
    auto q = query_of(*start.headers.get("location"));
    const std::string payload = R"({"iss":"https://idp.example","sub":")" + std::string(sub) +
                                R"(","name":"Ada","aud":"client-a","nonce":")" + q["nonce"] + R"(","iat":)" +
                                std::to_string(kNow) + R"(,"exp":)" + std::to_string(kNow + 300) +
                                R"(,"groups":["ops","dev","qa"]})";
    http->script[kToken] = {json(R"({"id_token":")" + key.token(R"({"alg":"RS256","kid":"k1"})", payload) + R"("})")};
    Request cb = get("/_/login/corp/callback?code=c1&state=" + q["state"], "corp");
    cb.headers.append("cookie", "other=1; didiz_login=" + cookie_value(*start.headers.get("set-cookie")));
    return run(oidc_login_callback(*state, std::move(cb)));
  }

  std::string add_user(std::string_view name, std::string_view password) {
    auto txn = store.begin_write();
    auto user_name = *identity::canonical_user_name(name);
    auto user = meta::create_server_user_in_txn(*txn, user_name, *identity::hash_password_phc(policy, password),
                                                meta::user_change::Created{user_name.display});
    EXPECT_TRUE(user);
    EXPECT_TRUE(txn->commit());
    return user->id;
  }

  Response session(std::optional<std::string> cookie) {
    Request r = get("/_/session");
    if (cookie) r.headers.append("cookie", "didiz_session=" + *cookie);
    return run(session_state(*state, std::move(r)));
  }
};

std::vector<std::string> set_cookies(const Response& r) {
  std::vector<std::string> out;
  for (auto v : r.headers.all("set-cookie")) out.emplace_back(v);
  return out;
}

// ---- OpenID sign-in ----

TEST(OidcSignInRoutes, FullSignInCreatesTheUserOnceAndShowsTheSession) {
  SignIn f;
  Response start = run(start_oidc_login(*f.state, SignIn::get("/_/login/corp", "c%6Frp")));
  ASSERT_EQ(start.status, 303);
  const std::string location(*start.headers.get("location"));
  EXPECT_EQ(location.rfind("https://idp.example/auth?tenant=t1&response_type=code&client_id=client-a&redirect_uri="
                           "https%3A%2F%2Fdidiz.example%2F_%2Flogin%2Fcorp%2Fcallback&scope=openid+profile&state=",
                           0),
            0u)
      << location;
  const auto login_cookies = set_cookies(start);
  ASSERT_EQ(login_cookies.size(), 1u);
  EXPECT_EQ(login_cookies[0].rfind("didiz_login=", 0), 0u);
  EXPECT_TRUE(login_cookies[0].ends_with("; Path=/_/login; Max-Age=600; HttpOnly; Secure; SameSite=Lax"));
  EXPECT_EQ(start.headers.get("cache-control"), "no-store");

  Response done = f.sign_in_with_provider("u-1");
  ASSERT_EQ(done.status, 303) << body_of(done);
  EXPECT_EQ(done.headers.get("location"), "/");
  EXPECT_EQ(done.headers.get("cache-control"), "no-store");
  const auto cookies = set_cookies(done);
  ASSERT_EQ(cookies.size(), 2u);
  EXPECT_EQ(cookies[0].rfind("didiz_session=", 0), 0u);
  EXPECT_TRUE(cookies[0].ends_with("; Path=/; Max-Age=43200; HttpOnly; Secure; SameSite=Lax"));
  EXPECT_EQ(cookies[1], "didiz_login=; Path=/_/login; Max-Age=0; HttpOnly; Secure; SameSite=Lax");

  auto sealer = identity::SessionSealer::derive_payload_keys(kSessionKey);
  auto user = identity::open_session_envelope(sealer, cookie_value(cookies[0]), kNow + 43'199);
  ASSERT_TRUE(user);
  EXPECT_FALSE(identity::open_session_envelope(sealer, cookie_value(cookies[0]), kNow + 43'200));
  EXPECT_EQ(user->name.display, "Ada");
  auto grants = meta::list_role_grants(f.store, user->id);
  ASSERT_TRUE(grants);
  ASSERT_EQ(grants->size(), 2u);
  EXPECT_EQ((*grants)[0].role, meta::GrantRole::kOperator);
  EXPECT_EQ((*grants)[1].role, meta::GrantRole::kRepositoryReader);
  EXPECT_EQ(meta::scope_text((*grants)[1].scope), "repository/internal");

  Response state = f.session(cookie_value(cookies[0]));
  EXPECT_EQ(state.status, 200);
  EXPECT_EQ(state.headers.get("content-type"), "application/json");
  EXPECT_EQ(state.headers.get("cache-control"), "no-store");
  EXPECT_EQ(body_of(state), R"({"local":true,"providers":["corp"],"user":{"id":")" + user->id +
                                R"(","name":"Ada","password":false,"state":"active"}})");

  Response again = f.sign_in_with_provider("u-1");
  ASSERT_EQ(again.status, 303);
  EXPECT_EQ(identity::open_session_envelope(sealer, cookie_value(set_cookies(again)[0]), kNow)->id, user->id);
  Response other = f.sign_in_with_provider("u-2");
  ASSERT_EQ(other.status, 303);
  EXPECT_NE(identity::open_session_envelope(sealer, cookie_value(set_cookies(other)[0]), kNow)->id, user->id);
}

TEST(OidcSignInRoutes, ProviderLookupSealerAndLostLogin) {
  SignIn f;
  Response upper = run(start_oidc_login(*f.state, SignIn::get("/_/login/Corp", "Corp")));
  EXPECT_EQ(upper.status, 404);
  EXPECT_EQ(body_of(upper), "no OIDC login provider with that name");
  EXPECT_EQ(upper.headers.get("content-type"), "text/plain; charset=utf-8");
  EXPECT_FALSE(upper.headers.contains("cache-control"));

  Response lost = run(oidc_login_callback(*f.state, SignIn::get("/_/login/corp/callback?code=a&state=b", "corp")));
  EXPECT_EQ(lost.status, 400);
  EXPECT_EQ(body_of(lost), "the login session is missing or has expired; start again");
  EXPECT_EQ(set_cookies(lost), std::vector<std::string>{"didiz_login=; Path=/_/login; Max-Age=0; HttpOnly; Secure; SameSite=Lax"});
  EXPECT_EQ(lost.headers.get("cache-control"), "no-store");

  Response twice = run(oidc_login_callback(*f.state, SignIn::get("/_/login/corp/callback?code=a&code=b&state=s", "corp")));
  EXPECT_EQ(twice.status, 400);
  EXPECT_EQ(body_of(twice), "invalid authentication response");

  SignIn unsealed(false);
  Response start = run(start_oidc_login(*unsealed.state, SignIn::get("/_/login/corp", "corp")));
  EXPECT_EQ(start.status, 500);
  EXPECT_EQ(body_of(start), "browser login is not configured");
  EXPECT_EQ(unsealed.http->total_sent(), 0);
}

TEST(OidcSignInRoutes, AStateMismatchIsRefusedAndKeepsTheLoginCookie) {
  SignIn f;
  Response start = run(start_oidc_login(*f.state, SignIn::get("/_/login/corp", "corp")));
  Request cb = SignIn::get("/_/login/corp/callback?error=access_denied&state=wrong", "corp");
  cb.headers.append("cookie", "didiz_login=" + cookie_value(*start.headers.get("set-cookie")));
  Response refused = run(oidc_login_callback(*f.state, std::move(cb)));
  EXPECT_EQ(refused.status, 401);
  EXPECT_EQ(body_of(refused), "authentication failed");
  EXPECT_TRUE(set_cookies(refused).empty());
}

// ---- session state and sign-out ----

TEST(SessionStateRoute, ListsProvidersBytewiseAndTellsWhetherSignInIsConfigured) {
  SignIn f(true, {"zeta", "Alpha", "beta"});
  EXPECT_EQ(body_of(f.session(std::nullopt)), R"({"local":true,"providers":["Alpha","beta","corp","zeta"],"user":null})");
  EXPECT_EQ(body_of(f.session("damaged")), R"({"local":true,"providers":["Alpha","beta","corp","zeta"],"user":null})");
  SignIn unsealed(false);
  EXPECT_EQ(body_of(unsealed.session(std::nullopt)), R"({"local":false,"providers":["corp"],"user":null})");
}

TEST(SignOutRoute, ClearsTheSessionCookieWithoutAnyCheck) {
  Response r = logout();
  EXPECT_EQ(r.status, 303);
  EXPECT_EQ(r.headers.get("location"), "/");
  EXPECT_EQ(set_cookies(r), std::vector<std::string>{"didiz_session=; Path=/; Max-Age=0; HttpOnly; Secure; SameSite=Lax"});
  EXPECT_EQ(r.headers.get("cache-control"), "no-store");
}

// ---- password sign-in ----

TEST(PasswordSignInRoute, CrossSiteRuleAndFormDecoding) {
  SignIn f;
  f.add_user("alice", "correct horse battery");
  struct Case {
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    int status;
    std::string answer;  // body or location
  };
  const std::string creds = "name=alice&password=wrong";
  const std::vector<Case> cases = {
      {{{"sec-fetch-site", "same-site"}, {"origin", "https://h"}, {"host", "h"}}, creds, 403, "cross-site sign-in rejected"},
      {{{"sec-fetch-site", "none"}}, creds, 403, "cross-site sign-in rejected"},
      {{{"host", "h"}}, creds, 403, "cross-site sign-in rejected"},
      {{{"origin", "null"}, {"host", "h"}}, creds, 403, "cross-site sign-in rejected"},
      {{{"origin", "https://H"}, {"host", "h:8443"}}, creds, 403, "cross-site sign-in rejected"},
      {{{"sec-fetch-site", "same-site"}}, "name=a", 403, "cross-site sign-in rejected"},
      {{{"sec-fetch-site", "same-origin"}}, creds, 303, "/login?error=sign-in"},
      {{{"origin", "https://H"}, {"host", "h"}}, creds, 303, "/login?error=sign-in"},
      {{{"origin", "https://h:443"}, {"host", "h"}}, creds + "&extra=1", 303, "/login?error=sign-in"},
      {{{"sec-fetch-site", "same-origin"}}, "name=alice", 400, "invalid sign-in form"},
      {{{"sec-fetch-site", "same-origin"}}, "name=a&name=alice&password=x", 400, "invalid sign-in form"},
  };
  for (const Case& c : cases) {
    Response r = run(password_login(*f.state, SignIn::form("/_/login/password", c.body, c.headers)));
    EXPECT_EQ(r.status, c.status) << c.body;
    EXPECT_EQ(c.status == 303 ? std::string(r.headers.get("location").value_or("")) : body_of(r), c.answer) << c.body;
    EXPECT_EQ(r.headers.get("cache-control"), "no-store");
    EXPECT_TRUE(set_cookies(r).empty());
  }
}

TEST(PasswordSignInRoute, SignsInRefusesAlikeAndAnswersUnavailableWhenTheWorkerIsFull) {
  SignIn f;
  const std::string id = f.add_user("alice", "correct horse battery");
  const std::vector<std::pair<std::string, std::string>> same{{"sec-fetch-site", "same-origin"}};
  for (std::string body : {"name=alice&password=wrong", "name=nobody&password=correct+horse+battery"}) {
    Response r = run(password_login(*f.state, SignIn::form("/_/login/password", body, same)));
    EXPECT_EQ(r.status, 303);
    EXPECT_EQ(r.headers.get("location"), "/login?error=sign-in");
  }
  Response ok = run(password_login(*f.state, SignIn::form("/_/login/password", "password=correct+horse+battery&name=Alice", same)));
  ASSERT_EQ(ok.status, 303);
  EXPECT_EQ(ok.headers.get("location"), "/");
  const auto cookies = set_cookies(ok);
  ASSERT_EQ(cookies.size(), 1u);
  EXPECT_TRUE(cookies[0].ends_with("; Path=/; Max-Age=43200; HttpOnly; Secure; SameSite=Lax"));
  auto sealer = identity::SessionSealer::derive_payload_keys(kSessionKey);
  auto envelope = core::codec::read_json<identity::Envelope<identity::ServerUser>>(
      *identity::open_envelope_json(sealer.browser_session_key(), cookie_value(cookies[0])));
  ASSERT_TRUE(envelope);
  EXPECT_EQ(envelope->exp, kNow + 43'200);
  EXPECT_EQ(envelope->data.id, id);

  std::vector<driver::users::DerivationTicket> held;
  for (std::size_t i = 0; i < driver::users::kPasswordDerivationCapacity; ++i) {
    held.push_back(*f.auth->admit_password_derivation());
  }
  Response full = run(password_login(*f.state, SignIn::form("/_/login/password", "name=alice&password=x", same)));
  EXPECT_EQ(full.status, 503);
  EXPECT_EQ(body_of(full), "sign-in is unavailable; retry");

  SignIn unsealed(false);
  Response cross = run(password_login(*unsealed.state, SignIn::form("/_/login/password", "x", {{"host", "h"}})));
  EXPECT_EQ(cross.status, 500);
  EXPECT_EQ(body_of(cross), "browser login is not configured");
}

// ---- password change ----

TEST(PasswordChangeRoute, ChangesOnceRaisesTheEpochAndReportsEachDecision) {
  SignIn f;
  const std::string id = f.add_user("alice", "correct horse battery");
  const std::vector<std::pair<std::string, std::string>> same{{"sec-fetch-site", "same-origin"}};
  Response signed_in = run(password_login(*f.state, SignIn::form("/_/login/password", "name=alice&password=correct+horse+battery", same)));
  const std::string old_cookie = cookie_value(set_cookies(signed_in).at(0));
  auto with_session = same;
  with_session.emplace_back("cookie", "didiz_session=" + old_cookie);
  auto change = [&](std::string body, const std::vector<std::pair<std::string, std::string>>& headers) {
    return run(change_password(*f.state, SignIn::form("/_/password", std::move(body), headers)));
  };
  const std::string good = "current_password=correct+horse+battery&new_password=a+new+long+passphrase&confirmation=a+new+long+passphrase";

  EXPECT_EQ(change(good, {{"sec-fetch-site", "cross-site"}}).status, 403);
  EXPECT_EQ(body_of(change(good + "&confirmation=x", with_session)), "invalid password form");
  EXPECT_EQ(change(good, same).headers.get("location"), "/login?password=rejected");
  EXPECT_EQ(change("current_password=x&new_password=fourteen+chars&confirmation=fourteen+chars", with_session)
                .headers.get("location"),
            "/login?password=invalid");
  EXPECT_EQ(change("current_password=x&new_password=fifteen+chars++&confirmation=fifteen+chars+-", with_session)
                .headers.get("location"),
            "/login?password=invalid");

  events::test_support::log_capture().clear();
  Response wrong = change("current_password=wrong&new_password=a+new+long+passphrase&confirmation=a+new+long+passphrase",
                          with_session);
  EXPECT_EQ(wrong.headers.get("location"), "/login?password=rejected");
  auto events = events::test_support::log_capture().with_message("index security event");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].text("action"), "password_change");
  EXPECT_EQ(events[0].text("result"), "denied");
  EXPECT_EQ(events[0].text("actor"), id);

  Response changed = change(good, with_session);
  ASSERT_EQ(changed.headers.get("location"), "/login?password=changed");
  const auto cookies = set_cookies(changed);
  ASSERT_EQ(cookies.size(), 1u);
  auto sealer = identity::SessionSealer::derive_payload_keys(kSessionKey);
  EXPECT_EQ(identity::open_session_envelope(sealer, old_cookie, kNow)->session_epoch + 1,
            identity::open_session_envelope(sealer, cookie_value(cookies[0]), kNow)->session_epoch);
  events = events::test_support::log_capture().with_message("index security event");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].text("result"), "success");

  // The old cookie no longer opens a session; the new one does, and the
  // new password signs in while the old one does not.
  EXPECT_EQ(body_of(f.session(old_cookie)), R"({"local":true,"providers":["corp"],"user":null})");
  EXPECT_NE(body_of(f.session(cookie_value(cookies[0]))).find(R"("password":true)"), std::string::npos);
  EXPECT_EQ(change(good, with_session).headers.get("location"), "/login?password=rejected");
  EXPECT_EQ(run(password_login(*f.state, SignIn::form("/_/login/password", "name=alice&password=correct+horse+battery", same)))
                .headers.get("location"),
            "/login?error=sign-in");
  EXPECT_EQ(run(password_login(*f.state, SignIn::form("/_/login/password", "name=alice&password=a+new+long+passphrase", same)))
                .headers.get("location"),
            "/");
}

}  // namespace
}  // namespace didiz::http::handlers
