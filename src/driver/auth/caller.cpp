#include "driver/auth/caller.hpp"

#include "driver/auth/bearer_grant.hpp"
#include "driver/request/cookies.hpp"
#include "identity/session.hpp"
#include "storage/meta/records/users.hpp"

namespace didiz::driver::auth {

namespace meta = storage::meta;

std::optional<identity::ServerUser> read_session_cookie(const state::ServingCore& core,
                                                        const core::http::HeaderMap& headers) {
  if (!core.session_sealer || !core.meta) return std::nullopt;
  auto value = request::find_request_cookie(headers, kSessionCookieName);
  if (!value) return std::nullopt;
  const std::int64_t now = core.now_unix();
  auto snapshot = identity::open_session_envelope(core.session_sealer->sealer(), *value, now);
  if (!snapshot) return std::nullopt;
  auto stored = meta::read_user(*core.meta, snapshot->id);
  if (!stored || !*stored) return std::nullopt;
  const identity::ServerUser& user = **stored;
  if (user.state != identity::ServerUserState::kActive || user.session_epoch != snapshot->session_epoch) {
    return std::nullopt;
  }
  return std::move(**stored);
}

namespace {

std::optional<RequestPrincipal> from_header(const state::ServingCore& core, const core::http::HeaderMap& headers) {
  PresentedCredential presented = authenticate_bearer_grant(core, headers);
  if (std::holds_alternative<AbsentCredential>(presented)) return std::nullopt;
  if (auto* grants = std::get_if<GrantsCredential>(&presented)) return BearerGrantCaller{std::move(grants->grants)};
  if (auto* basic = std::get_if<BasicCredential>(&presented)) {
    return BasicCaller{std::move(basic->user), std::move(basic->password), core.now_unix()};
  }
  return AnonymousCaller{core.now_unix()};
}

}  // namespace

RequestPrincipal resolve_session_user(const state::ServingCore& core, const core::http::HeaderMap& headers) {
  if (auto principal = from_header(core, headers)) return std::move(*principal);
  auto user = read_session_cookie(core, headers);
  if (!user) return AnonymousCaller{core.now_unix()};
  auto grants = meta::list_role_grants(*core.meta, user->id);
  if (!grants) return AnonymousCaller{core.now_unix()};
  return SessionCaller{std::move(*user), std::move(*grants)};
}

RequestPrincipal bearer_grant_claims(const state::ServingCore& core, const core::http::HeaderMap& headers) {
  if (auto principal = from_header(core, headers)) return std::move(*principal);
  return AnonymousCaller{core.now_unix()};
}

}  // namespace didiz::driver::auth
