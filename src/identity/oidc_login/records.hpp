#pragma once
// Browser sign-in through an OpenID provider: the sealed pending-login record
// that travels in the didiz_login cookie between the start and the callback,
// the documents read from the provider, and the sign-in failure kinds.
//
// OidcLoginError is a plain copyable value owning no text: the client secret,
// the authorization code and the PKCE verifier can never reach an error, and
// the routes choose the fixed texts browsers see.
//
// Thread-safety: value types and pure functions.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/codec/describe.hpp"
#include "core/codec/value.hpp"
#include "identity/external_claims.hpp"
#include "identity/session.hpp"

namespace didiz::identity::oidc_login {

inline constexpr std::string_view kLoginCookieName = "didiz_login";
inline constexpr std::string_view kLoginCookiePath = "/_/login";
inline constexpr std::int64_t kLoginCookieMaxAgeSecs = 600;
inline constexpr std::string_view kSessionCookieName = "didiz_session";

// One sign-in in progress. Its secrets are never logged: no text form.
struct PendingLogin {
  std::string provider;
  std::string state;
  std::string nonce;
  std::string verifier;
  std::string challenge;
};

constexpr auto describe(core::codec::Tag<PendingLogin>) {
  namespace c = core::codec;
  using P = PendingLogin;
  return c::record<P>("PendingLogin", c::field("provider", &P::provider), c::field("state", &P::state),
                      c::field("nonce", &P::nonce), c::field("verifier", &P::verifier),
                      c::field("challenge", &P::challenge));
}

// The cookie value: {"exp":..,"data":{..}} sealed under the pending-login key.
std::string seal_pending_login(const SealingKey& login_key, const PendingLogin& pending, std::int64_t exp);
// The pending login of a cookie value that opens under the login key, reads as
// an envelope, names a valid provider ID and has not expired at `now`.
std::optional<PendingLogin> open_pending_login(const SealingKey& login_key, std::string_view value, std::int64_t now);

// "name=value; Path=path; Max-Age=secs; HttpOnly; Secure; SameSite=Lax".
std::string set_cookie_text(std::string_view name, std::string_view value, std::string_view path,
                            std::int64_t max_age_secs);
// "name=; Path=path; Max-Age=0; HttpOnly; Secure; SameSite=Lax".
std::string clear_cookie_text(std::string_view name, std::string_view path);

// The sign-in's own reading of a discovery document.
struct LoginDiscovery {
  std::string issuer;
  std::string authorization_endpoint;
  std::string token_endpoint;
  std::string jwks_uri;
  std::vector<std::string> id_token_signing_alg_values_supported;
};
std::optional<LoginDiscovery> read_login_discovery(std::string_view json);

// A successful token answer: only the identity token is kept.
std::optional<std::string> read_token_response(std::string_view json);

enum class OAuthErrorCode : std::uint8_t {
  kInvalidRequest,
  kInvalidClient,
  kInvalidGrant,
  kUnauthorizedClient,
  kUnsupportedGrantType,
  kInvalidScope,
  kOther,
};
// The `error` of a token error answer, matched exactly.
std::optional<OAuthErrorCode> read_token_error_response(std::string_view json);

enum class OidcLoginErrorKind : std::uint8_t {
  kProviderUnreachable,
  kTokenRequestRejected,
  kProviderResponseInvalid,
  kMetadataUnavailable,
  kMetadataInvalid,
  kEndpointUntrusted,
  kSigningKeyUnknown,
  kProviderMismatch,
  kStateMismatch,
  kIdTokenRejected,
  kClaimMappingFailed,
};

struct OidcLoginError {
  OidcLoginErrorKind kind = OidcLoginErrorKind::kIdTokenRejected;
  OAuthErrorCode code = OAuthErrorCode::kOther;  // kTokenRequestRejected
  std::uint16_t status = 0;                      // kTokenRequestRejected, kProviderResponseInvalid, a failed body
  bool body_failed = false;                      // kProviderUnreachable: the answer came but its body did not
  friend bool operator==(const OidcLoginError&, const OidcLoginError&) = default;
};

inline OidcLoginError login_error(OidcLoginErrorKind kind) { return OidcLoginError{kind}; }

// The identity token's claims as sign-in checks them; every member but aud,
// azp, exp, iat, nbf and nonce is kept in `other` (iss and sub among them).
struct IdTokenClaims {
  Audience aud;
  std::optional<std::string> azp;
  std::int64_t exp = 0;
  std::int64_t iat = 0;
  std::optional<std::int64_t> nbf;
  std::string nonce;
  std::map<std::string, core::codec::Value> other;
};
std::optional<IdTokenClaims> read_id_token_claims(std::string_view json);

}  // namespace didiz::identity::oidc_login
