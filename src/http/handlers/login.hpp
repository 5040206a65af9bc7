#pragma once
// The browser sign-in routes under "/_/": the OpenID sign-in start
// ("/_/login/{provider}") and callback ("/_/login/{provider}/callback"), the
// session state ("/_/session") and sign-out ("/_/logout"). The password
// routes are in login_password.hpp.
//
// The OpenID routes only translate HTTP: the provider segment (percent-
// decoded), the raw query and the didiz_login cookie go to the sign-in flow,
// whose answer (a 303 with its cookies, or a fixed plain-text message) comes
// back as the response. The serving state's clock is read once per request.
//
// The session state answers one compact JSON object {"local","providers",
// "user"}; an unusable session reads as user null and a failed verifier read
// as password false. Sign-out clears the session cookie and checks nothing.
//
// Thread-safety: stateless; the handlers only read the serving state.

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>

#include "core/http/request.hpp"
#include "core/http/response.hpp"
#include "driver/state/app_state.hpp"
#include "identity/oidc_login/flow.hpp"

namespace didiz::http::handlers {

boost::asio::awaitable<core::http::Response> start_oidc_login(const driver::state::AppState& state,
                                                              core::http::Request request);
boost::asio::awaitable<core::http::Response> oidc_login_callback(const driver::state::AppState& state,
                                                                 core::http::Request request);
boost::asio::awaitable<core::http::Response> session_state(const driver::state::AppState& state,
                                                           core::http::Request request);
core::http::Response logout();

// ---- shared by the browser sign-in routes ----

// The answer of a sign-in step as an HTTP response: a 303 with `location`, or
// a "text/plain; charset=utf-8" message; `set-cookie` lines in order; and
// `cache-control: no-store` when the answer asks for it.
core::http::Response login_response(const identity::oidc_login::LoginAnswer& answer);

// The signed-in user of the request's browser session (see
// driver::auth::read_session_cookie), read on the blocking pool.
boost::asio::awaitable<std::optional<identity::ServerUser>> browser_session_user(
    const driver::state::AppState& state, const core::http::HeaderMap& headers);

}  // namespace didiz::http::handlers
