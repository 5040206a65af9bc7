#pragma once
// Who is calling: the Authorization header first, the browser session cookie
// only when there is no such header (a bad header never falls back to the
// session). Nothing is cached; every call reads the header, the cookie and
// the store afresh, and nothing fails: every problem ends as no session or
// as an anonymous caller.
//
// Thread-safety: synchronous; one short read transaction per store lookup.
// It blocks on the store: asynchronous callers run it on the blocking pool.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/http/request.hpp"
#include "driver/state/serving_core.hpp"
#include "identity/acl.hpp"
#include "storage/meta/records/role_grant.hpp"

namespace didiz::driver::auth {

inline constexpr std::string_view kSessionCookieName = "didiz_session";

struct AnonymousCaller {
  std::int64_t now_unix = 0;
};
struct BasicCaller {
  std::string user;
  std::string password;  // not verified here
  std::int64_t now_unix = 0;
};
struct BearerGrantCaller {
  std::vector<identity::Grant> grants;
};
struct SessionCaller {
  identity::ServerUser user;
  std::vector<storage::meta::RoleGrant> grants;
};
using RequestPrincipal = std::variant<AnonymousCaller, BasicCaller, BearerGrantCaller, SessionCaller>;

// The signed-in local user of the request's browser session: a cookie that
// opens under the session key, has not expired, and names a stored active
// user whose session epoch is unchanged.
std::optional<identity::ServerUser> read_session_cookie(const state::ServingCore& core,
                                                        const core::http::HeaderMap& headers);

// The caller from the header, or from the session cookie without a header.
RequestPrincipal resolve_session_user(const state::ServingCore& core, const core::http::HeaderMap& headers);

// The caller from the header alone; never a session caller.
RequestPrincipal bearer_grant_claims(const state::ServingCore& core, const core::http::HeaderMap& headers);

}  // namespace didiz::driver::auth
