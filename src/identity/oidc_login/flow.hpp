#pragma once
// The two halves of an OpenID browser sign-in as functions from what the
// request brings to the answer, so that the routes only translate HTTP:
//
// start_oidc_login: makes the sign-in's secrets (state, nonce, PKCE verifier),
// seals them into the didiz_login cookie and redirects to the provider's
// authorization endpoint with the eight parameters in their fixed order.
//
// oidc_login_callback: reads the provider's answer from the query, recovers the
// pending login from its cookie, runs the code exchange and, on success, sets
// the browser session cookie, clears the login cookie and redirects to "/".
// Every failure is a fixed plain-text message; nothing from the query or the
// provider is echoed.
//
// Thread-safety: any number of requests at once.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "identity/oidc_login/provider.hpp"
#include "identity/session.hpp"

namespace didiz::identity::oidc_login {

using OidcProviders = std::map<std::string, std::shared_ptr<const OidcLoginProvider>, std::less<>>;

// A redirect (303 with `location`) or a plain-text message (status, body);
// `cookies` are set-cookie texts in order.
struct LoginAnswer {
  std::uint16_t status = 200;
  std::optional<std::string> location;
  std::vector<std::string> cookies;
  std::string body;
  bool no_store = false;
};

inline constexpr std::int64_t kSessionLifetimeSecs = 43'200;

// The 303 answer of every browser sign-in route: location, cookies, no-store.
LoginAnswer redirect_with_cookies(std::string location, std::vector<std::string> cookies);
// A plain-text message.
LoginAnswer message_answer(std::uint16_t status, std::string_view message, bool no_store);
// The set-cookie text of a new browser session of `user` signed in at `now`:
// didiz_session, path "/", 43,200 seconds.
std::string browser_session_cookie(const SessionSealer& sealer, const ServerUser& user, std::int64_t now);
// The set-cookie text that ends the browser session.
std::string clear_browser_session_cookie();

// `now` is the serving state's clock, read once for the request.
boost::asio::awaitable<LoginAnswer> start_oidc_login(const OidcProviders& providers, std::string_view provider_id,
                                                     const SessionSealer* sealer, std::int64_t now);

// `query` is the raw query string (none without '?'); `login_cookie` the
// value of the didiz_login cookie, if the request has one.
boost::asio::awaitable<LoginAnswer> oidc_login_callback(const OidcProviders& providers, std::string_view provider_id,
                                                        std::optional<std::string_view> query,
                                                        std::optional<std::string_view> login_cookie,
                                                        const SessionSealer* sealer, std::int64_t now);

}  // namespace didiz::identity::oidc_login
