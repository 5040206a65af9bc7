#pragma once
// The end of an OpenID sign-in: the identity token's checks, the role grants
// a sign-in's groups earn, and the code exchange that ties them together.
//
// The exchange posts the code and the PKCE verifier (and, for a confidential
// client, the client secret in a Basic authorization header) to the token
// endpoint once, never retries, and writes nothing until its last step. No
// failure carries the secret, the code or the verifier.
//
// Thread-safety: any number of exchanges at once; they share only the
// provider's metadata cache and the identity store.

#include <cstdint>
#include <expected>
#include <string>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/error.hpp"
#include "identity/oidc_login/provider.hpp"
#include "identity/oidc_login/records.hpp"

namespace didiz::identity::oidc_login {

// Checks a sign-in identity token: RS256 by one of the provider's keys (2,048
// to 8,192 bits), issuer, audience (and azp for several audiences), the time
// rules with the provider's clock skew, and the nonce in constant time.
boost::asio::awaitable<std::expected<IdTokenClaims, OidcLoginError>> check_id_token(const OidcLoginProvider& provider,
                                                                                   std::string token,
                                                                                   std::string nonce, std::int64_t now);

// The grants the claimed `groups` earn under `mapping`, in configured order,
// then sorted by role, scope (repository before server) and repository name,
// repeats dropped.
std::vector<LoginGrant> grants_for_groups(const std::vector<GroupGrantRule>& mapping,
                                          const std::vector<std::string>& groups);

struct CallbackParams {
  std::string state;
  std::string code;
};

// A store failure of the identity resolution is kept apart from the sign-in
// failures: the callback answers it differently.
using ExchangeError = std::variant<OidcLoginError, core::Error>;

// The form body of the token request, fields in their fixed order.
std::string token_request_body(const OidcLoginProvider& provider, std::string_view code, std::string_view verifier);

boost::asio::awaitable<std::expected<ServerUser, ExchangeError>> exchange_authorization_code(
    const OidcLoginProvider& provider, const CallbackParams& params, const PendingLogin& pending, std::int64_t now);

}  // namespace didiz::identity::oidc_login
