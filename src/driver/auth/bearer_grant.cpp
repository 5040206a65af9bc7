#include "driver/auth/bearer_grant.hpp"

#include "identity/grant_token.hpp"

namespace didiz::driver::auth {

PresentedCredential authenticate_bearer_grant(const state::ServingCore& core, const core::http::HeaderMap& headers) {
  auto value = headers.get("authorization");
  if (!value) return AbsentCredential{};
  if (!core::http::is_visible_ascii(*value)) return InvalidCredential{false};
  if (auto token = identity::strip_authorization_scheme(*value, "bearer")) {
    if (!core.grant_verifier) return InvalidCredential{true};
    auto verified = identity::verify_grant_token(core.grant_verifier->realm(), *token, "realm");
    if (!verified) return InvalidCredential{true};
    return GrantsCredential{std::move(verified->grants)};
  }
  if (auto basic = identity::parse_basic_credentials(*value)) return std::move(*basic);
  return InvalidCredential{false};
}

}  // namespace didiz::driver::auth
