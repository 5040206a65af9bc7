#pragma once
// The browser's local-password routes: sign-in (POST "/_/login/password",
// form fields name and password) and password change (POST "/_/password",
// form fields current_password, new_password and confirmation).
//
// Both read the whole form body first, accept only forms the cross-site rule
// (driver::request::is_same_origin_request) lets through, and answer with
// 303 redirects the sign-in page understands, or a fixed plain-text message;
// every answer but a body read failure carries `cache-control: no-store`.
//
// Sign-in: 303 to "/" with a new session cookie; any kind of wrong
// credentials 303 to "/login?error=sign-in" (never told apart); a full
// password worker or a store failure 503. Password change: the session must
// be valid, the new password 15 to 1,024 characters and equal to its
// confirmation, the current password right; success raises the user's
// session epoch (every other session ends) and gives this browser a new
// session cookie. A change decided on the current password is reported as the
// security event "password_change" ("success" or "denied").
//
// Thread-safety: stateless; password work runs on the password worker, store
// work on the blocking pool.

#include <boost/asio/awaitable.hpp>

#include "core/http/request.hpp"
#include "core/http/response.hpp"
#include "driver/state/app_state.hpp"

namespace didiz::http::handlers {

boost::asio::awaitable<core::http::Response> password_login(const driver::state::AppState& state,
                                                            core::http::Request request);
boost::asio::awaitable<core::http::Response> change_password(const driver::state::AppState& state,
                                                             core::http::Request request);

}  // namespace didiz::http::handlers
