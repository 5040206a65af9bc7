// g++ 12 mistakes Asio's recycled coroutine-frame allocator for a mismatched
// new/delete pair in every coroutine here; the pairing is Asio's own.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "http/handlers/login.hpp"

#include <algorithm>
#include <vector>

#include "core/codec/json_writer.hpp"
#include "core/http/router.hpp"
#include "core/invariant.hpp"
#include "core/text/percent.hpp"
#include "driver/auth/caller.hpp"
#include "driver/request/cookies.hpp"
#include "driver/users/sign_in.hpp"
#include "identity/oidc_login/records.hpp"

namespace didiz::http::handlers {

namespace asio = boost::asio;
namespace oidc_login = identity::oidc_login;
using core::http::Request;
using core::http::Response;
using driver::state::AppState;

namespace {

// The provider segment of the route, percent-decoded.
std::string provider_segment(const Request& request) {
  const auto* params = request.extensions.get<core::http::PathParams>();
  if (params == nullptr) return {};
  return core::text::percent_decode(params->get("provider").value_or(""));
}

const identity::SessionSealer* sealer_of(const driver::state::ServingCore& core) {
  return core.session_sealer ? &core.session_sealer->sealer() : nullptr;
}

}  // namespace

Response login_response(const oidc_login::LoginAnswer& answer) {
  Response r{answer.status, {}, {}};
  if (answer.location) {
    if (!core::http::is_visible_ascii(*answer.location)) core::invariant_failed("a redirect target is a valid header value");
    r.headers.append("location", *answer.location);
  } else {
    r.headers.append("content-type", "text/plain; charset=utf-8");
    r.body = answer.body;
  }
  for (const auto& cookie : answer.cookies) {
    if (!core::http::is_visible_ascii(cookie)) core::invariant_failed("a sealed cookie is a valid header value");
    r.headers.append("set-cookie", cookie);
  }
  if (answer.no_store) r.headers.append("cache-control", "no-store");
  return r;
}

asio::awaitable<std::optional<identity::ServerUser>> browser_session_user(const AppState& state,
                                                                          const core::http::HeaderMap& headers) {
  const auto& core = *state.core();
  if (!core.session_sealer || !driver::request::find_request_cookie(headers, driver::auth::kSessionCookieName)) {
    co_return std::nullopt;
  }
  // The check reads the user from the store: off the I/O thread.
  if (!core.local_authentication) co_return std::nullopt;
  auto read = [shared = state.share_core(), headers](const storage::meta::MetaStore&) {
    return driver::auth::read_session_cookie(*shared, headers);
  };
  auto user = co_await core.local_authentication->store().read(std::move(read));
  if (!user) co_return std::nullopt;
  co_return std::move(*user);
}

asio::awaitable<Response> start_oidc_login(const AppState& state, Request request) {
  const auto& core = *state.core();
  const std::string provider = provider_segment(request);
  auto answer = co_await oidc_login::start_oidc_login(core.oidc_login_providers, provider, sealer_of(core),
                                                       core.now_unix());
  co_return login_response(answer);
}

asio::awaitable<Response> oidc_login_callback(const AppState& state, Request request) {
  const auto& core = *state.core();
  const std::string provider = provider_segment(request);
  std::optional<std::string> query;
  if (auto q = request.query()) query = std::string(*q);
  std::optional<std::string> cookie;
  if (auto c = driver::request::find_request_cookie(request.headers, oidc_login::kLoginCookieName)) {
    cookie = std::string(*c);
  }
  std::optional<std::string_view> query_view, cookie_view;
  if (query) query_view = *query;
  if (cookie) cookie_view = *cookie;
  auto answer = co_await oidc_login::oidc_login_callback(core.oidc_login_providers, provider, query_view, cookie_view,
                                                          sealer_of(core), core.now_unix());
  co_return login_response(answer);
}

asio::awaitable<Response> session_state(const AppState& state, Request request) {
  const auto& core = *state.core();
  auto user = co_await browser_session_user(state, request.headers);
  bool password = false;
  if (user && core.local_authentication) {
    password = co_await driver::users::has_local_password(*core.local_authentication, user->id);
  }

  std::vector<std::string_view> ids;
  for (const auto& [id, provider] : core.oidc_login_providers) ids.push_back(id);
  std::sort(ids.begin(), ids.end());

  std::string body = R"({"local":)";
  body += core.session_sealer ? "true" : "false";
  body += R"(,"providers":[)";
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i > 0) body += ',';
    core::codec::append_json_string(body, ids[i]);
  }
  body += R"(],"user":)";
  if (!user) {
    body += "null";
  } else {
    body += R"({"id":)";
    core::codec::append_json_string(body, user->id);
    body += R"(,"name":)";
    core::codec::append_json_string(body, user->name.display);
    body += R"(,"password":)";
    body += password ? "true" : "false";
    body += R"(,"state":)";
    body += user->state == identity::ServerUserState::kDisabled ? R"("disabled")" : R"("active")";
    body += '}';
  }
  body += '}';
  Response r{200, {}, std::move(body)};
  r.headers.append("content-type", "application/json");
  r.headers.append("cache-control", "no-store");
  co_return r;
}

Response logout() {
  return login_response(oidc_login::redirect_with_cookies("/", {oidc_login::clear_browser_session_cookie()}));
}

}  // namespace didiz::http::handlers
