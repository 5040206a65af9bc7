// g++ 12 mistakes Asio's recycled coroutine-frame allocator for a mismatched
// new/delete pair in every coroutine here; the pairing is Asio's own.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "http/handlers/login_password.hpp"

#include <array>
#include <optional>
#include <string>
#include <variant>

#include "core/http/method_router.hpp"
#include "core/text/percent.hpp"
#include "driver/client_address.hpp"
#include "driver/request/same_origin.hpp"
#include "driver/users/sign_in.hpp"
#include "events/security/security_event.hpp"
#include "http/handlers/login.hpp"
#include "identity/oidc_login/flow.hpp"
#include "identity/password.hpp"

namespace didiz::http::handlers {

namespace asio = boost::asio;
namespace oidc_login = identity::oidc_login;
using core::http::Request;
using core::http::Response;
using driver::state::AppState;

namespace {

Response message(std::uint16_t status, std::string_view text) {
  return login_response(oidc_login::message_answer(status, text, true));
}

Response redirect(std::string location, std::vector<std::string> cookies = {}) {
  return login_response(oidc_login::redirect_with_cookies(std::move(location), std::move(cookies)));
}

// The HTTP layer's answer to a body it could not read; no no-store.
Response body_rejection(const core::Error& e) {
  if (e.kind() == core::http::kLengthLimitKind) return Response::text(413, "request body is too large");
  return Response::text(400, "failed to read the request body");
}

// The named fields of a form body, each exactly once; other fields ignored.
// None when one is missing or repeated.
template <std::size_t N>
std::optional<std::array<std::string, N>> read_form(std::string_view body, const std::array<std::string_view, N>& names) {
  std::array<std::optional<std::string>, N> found;
  for (auto& [name, value] : core::text::form_urlencoded_parse(body)) {
    for (std::size_t i = 0; i < N; ++i) {
      if (name != names[i]) continue;
      if (found[i]) return std::nullopt;
      found[i] = std::move(value);
    }
  }
  std::array<std::string, N> out;
  for (std::size_t i = 0; i < N; ++i) {
    if (!found[i]) return std::nullopt;
    out[i] = std::move(*found[i]);
  }
  return out;
}

void emit_password_change(const Request& request, std::string_view user_id, std::string_view result) {
  events::security::IndexSecurityEvent event;
  event.action = "password_change";
  event.result = result;
  event.actor = user_id;
  std::optional<events::security::IpAddress> client;
  if (const auto* address = request.extensions.get<driver::ClientAddress>(); address && address->is_address()) {
    client = events::security::IpAddress::parse(address->to_string());
  }
  events::security::emit_index_security_event(events::security::attach_request_context(event, request.headers, client));
}

constexpr std::array<std::string_view, 2> kSignInFields{"name", "password"};
constexpr std::array<std::string_view, 3> kChangeFields{"current_password", "new_password", "confirmation"};

}  // namespace

asio::awaitable<Response> password_login(const AppState& state, Request request) {
  auto body = co_await core::http::read_whole_body(request);
  if (!body) co_return body_rejection(body.error());
  const auto& core = *state.core();
  if (!core.session_sealer) co_return message(500, "browser login is not configured");
  if (!driver::request::is_same_origin_request(request.headers, request.target)) {
    co_return message(403, "cross-site sign-in rejected");
  }
  auto form = read_form(*body, kSignInFields);
  driver::users::wipe_secret(*body);
  if (!form) co_return message(400, "invalid sign-in form");
  if (!core.local_authentication) co_return message(503, "sign-in is unavailable; retry");

  auto outcome = co_await driver::users::authenticate_local_user(*core.local_authentication, std::move((*form)[0]),
                                                                 std::move((*form)[1]));
  if (std::holds_alternative<driver::users::SignInRefused>(outcome)) co_return redirect("/login?error=sign-in");
  if (std::holds_alternative<driver::users::SignInUnavailable>(outcome)) {
    co_return message(503, "sign-in is unavailable; retry");
  }
  const auto& user = std::get<driver::users::SignedIn>(outcome).user;
  co_return redirect("/", {oidc_login::browser_session_cookie(core.session_sealer->sealer(), user, core.now_unix())});
}

asio::awaitable<Response> change_password(const AppState& state, Request request) {
  auto body = co_await core::http::read_whole_body(request);
  if (!body) co_return body_rejection(body.error());
  if (!driver::request::is_same_origin_request(request.headers, request.target)) {
    co_return message(403, "cross-site password change rejected");
  }
  auto form = read_form(*body, kChangeFields);
  driver::users::wipe_secret(*body);
  if (!form) co_return message(400, "invalid password form");
  auto& [current, fresh, confirmation] = *form;
  const bool confirmed = fresh == confirmation;
  driver::users::wipe_secret(confirmation);

  const auto& core = *state.core();
  auto session = co_await browser_session_user(state, request.headers);
  if (!session) co_return redirect("/login?password=rejected");
  if (!confirmed ||
      identity::check_new_password_length(fresh) != identity::NewPasswordLength::kAcceptable) {
    co_return redirect("/login?password=invalid");
  }
  if (!core.local_authentication) co_return message(503, "password change is unavailable; retry");

  auto outcome = co_await driver::users::change_local_password(*core.local_authentication, session->id,
                                                               std::move(current), std::move(fresh));
  if (std::holds_alternative<driver::users::PasswordChangeUnavailable>(outcome)) {
    co_return message(503, "password change is unavailable; retry");
  }
  if (std::holds_alternative<driver::users::PasswordChangeDenied>(outcome)) {
    emit_password_change(request, session->id, "denied");
    co_return redirect("/login?password=rejected");
  }
  emit_password_change(request, session->id, "success");
  const auto& user = std::get<driver::users::PasswordChanged>(outcome).user;
  co_return redirect("/login?password=changed",
                     {oidc_login::browser_session_cookie(core.session_sealer->sealer(), user, core.now_unix())});
}

}  // namespace didiz::http::handlers
