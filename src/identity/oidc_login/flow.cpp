#include "identity/oidc_login/flow.hpp"

#include <array>
#include <variant>

#include <openssl/sha.h>

#include "core/text/base64.hpp"
#include "core/text/constant_time.hpp"
#include "core/text/percent.hpp"
#include "identity/crypto.hpp"
#include "identity/oidc/lifetime.hpp"
#include "identity/oidc_login/exchange.hpp"
#include "identity/oidc_login/metadata.hpp"
#include "identity/oidc_login/records.hpp"

namespace didiz::identity::oidc_login {
namespace {

using K = OidcLoginErrorKind;

constexpr std::string_view kUnknownProvider = "no OIDC login provider with that name";
constexpr std::string_view kNotConfigured = "browser login is not configured";
constexpr std::string_view kUnavailable = "the login provider is unavailable";
constexpr std::string_view kInvalidAnswer = "the login provider returned an invalid response";
constexpr std::string_view kFailed = "authentication failed";
constexpr std::string_view kInvalidResponse = "invalid authentication response";
constexpr std::string_view kLoginLost = "the login session is missing or has expired; start again";

std::string random_token() {
  std::array<std::uint8_t, 32> bytes{};
  crypto::random_bytes(bytes, "the system rng fills a sign-in secret");
  return core::text::base64url_encode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::string pkce_challenge(std::string_view verifier) {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest.data());
  return core::text::base64url_encode(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

const OidcLoginProvider* find_provider(const OidcProviders& providers, std::string_view id) {
  auto it = providers.find(id);
  return it == providers.end() ? nullptr : it->second.get();
}

// The callback's answer to a failed exchange; the login cookie stays.
LoginAnswer exchange_failure(const ExchangeError& error) {
  if (std::holds_alternative<core::Error>(error)) return message_answer(500, "the login store is unavailable", true);
  const auto& e = std::get<OidcLoginError>(error);
  switch (e.kind) {
    case K::kProviderUnreachable:
    case K::kMetadataUnavailable:
    case K::kMetadataInvalid:
    case K::kEndpointUntrusted:
    case K::kSigningKeyUnknown: return message_answer(503, kUnavailable, true);
    case K::kTokenRequestRejected:
      if (e.code == OAuthErrorCode::kInvalidGrant && e.status == 400) return message_answer(401, kFailed, true);
      return message_answer(502, kInvalidAnswer, true);
    case K::kProviderResponseInvalid: return message_answer(502, kInvalidAnswer, true);
    case K::kProviderMismatch:
    case K::kStateMismatch:
    case K::kIdTokenRejected:
    case K::kClaimMappingFailed: return message_answer(401, kFailed, true);
  }
  return message_answer(401, kFailed, true);
}

LoginAnswer provider_error_answer(std::string_view error) {
  if (error == "server_error" || error == "temporarily_unavailable") return message_answer(503, kUnavailable, true);
  if (error == "access_denied") return message_answer(401, "authentication was denied", true);
  if (error == "login_required" || error == "consent_required" || error == "interaction_required" ||
      error == "account_selection_required") {
    return message_answer(401, "authentication requires user interaction", true);
  }
  return message_answer(401, kFailed, true);
}

}  // namespace

LoginAnswer redirect_with_cookies(std::string location, std::vector<std::string> cookies) {
  LoginAnswer a;
  a.status = 303;
  a.location = std::move(location);
  a.cookies = std::move(cookies);
  a.no_store = true;
  return a;
}

LoginAnswer message_answer(std::uint16_t status, std::string_view message, bool no_store) {
  LoginAnswer a;
  a.status = status;
  a.body = std::string(message);
  a.no_store = no_store;
  return a;
}

std::string browser_session_cookie(const SessionSealer& sealer, const ServerUser& user, std::int64_t now) {
  const std::string sealed = seal_session_envelope(sealer, user, oidc::saturating_add(now, kSessionLifetimeSecs));
  return set_cookie_text(kSessionCookieName, sealed, "/", kSessionLifetimeSecs);
}

std::string clear_browser_session_cookie() { return clear_cookie_text(kSessionCookieName, "/"); }

boost::asio::awaitable<LoginAnswer> start_oidc_login(const OidcProviders& providers, std::string_view provider_id,
                                                     const SessionSealer* sealer, std::int64_t now) {
  const OidcLoginProvider* provider = find_provider(providers, provider_id);
  if (provider == nullptr) co_return message_answer(404, kUnknownProvider, false);
  if (sealer == nullptr) co_return message_answer(500, kNotConfigured, false);
  auto endpoints = co_await login_endpoints(*provider, now);
  if (!endpoints) co_return message_answer(503, kUnavailable, false);

  PendingLogin pending;
  pending.provider = provider->id;
  pending.verifier = random_token();
  pending.state = random_token();
  pending.nonce = random_token();
  pending.challenge = pkce_challenge(pending.verifier);

  core::url::Url target = endpoints->first;
  target.append_query_pairs({{"response_type", "code"},
                             {"client_id", provider->client_id},
                             {"redirect_uri", provider->redirect_uri},
                             {"scope", provider->scope},
                             {"state", pending.state},
                             {"nonce", pending.nonce},
                             {"code_challenge", pending.challenge},
                             {"code_challenge_method", "S256"}});
  const std::string sealed = seal_pending_login(sealer->pre_authentication_key(), pending, oidc::saturating_add(now, kLoginCookieMaxAgeSecs));
  co_return redirect_with_cookies(target.href(),
                                  {set_cookie_text(kLoginCookieName, sealed, kLoginCookiePath, kLoginCookieMaxAgeSecs)});
}

boost::asio::awaitable<LoginAnswer> oidc_login_callback(const OidcProviders& providers, std::string_view provider_id,
                                                        std::optional<std::string_view> query,
                                                        std::optional<std::string_view> login_cookie,
                                                        const SessionSealer* sealer, std::int64_t now) {
  std::optional<std::string> code, state, error;
  for (auto& [name, value] : core::text::form_urlencoded_parse(query.value_or(""))) {
    std::optional<std::string>* slot = name == "code" ? &code : name == "state" ? &state : name == "error" ? &error : nullptr;
    if (slot == nullptr) continue;
    if (slot->has_value()) co_return message_answer(400, kInvalidResponse, true);
    *slot = std::move(value);
  }
  if (!state || code.has_value() == error.has_value()) co_return message_answer(400, kInvalidResponse, true);
  const OidcLoginProvider* provider = find_provider(providers, provider_id);
  if (provider == nullptr) co_return message_answer(404, kUnknownProvider, true);
  if (sealer == nullptr) co_return message_answer(500, kNotConfigured, true);

  const std::string clear_login = clear_cookie_text(kLoginCookieName, kLoginCookiePath);
  std::optional<PendingLogin> pending;
  if (login_cookie) pending = open_pending_login(sealer->pre_authentication_key(), *login_cookie, now);
  if (!pending || pending->provider != provider->id) {
    LoginAnswer lost = message_answer(400, kLoginLost, true);
    lost.cookies.push_back(clear_login);
    co_return lost;
  }

  if (error) {
    if (!core::text::constant_time_equals(*state, pending->state)) co_return message_answer(401, kFailed, true);
    LoginAnswer answer = provider_error_answer(*error);
    answer.cookies.push_back(clear_login);
    co_return answer;
  }

  const CallbackParams params{std::move(*state), std::move(*code)};
  auto user = co_await exchange_authorization_code(*provider, params, *pending, now);
  if (!user) co_return exchange_failure(user.error());
  co_return redirect_with_cookies("/", {browser_session_cookie(*sealer, *user, now), clear_login});
}

}  // namespace didiz::identity::oidc_login
