#pragma once
// Role authorisation of an authenticated local user, decided afresh from the
// stored role grants on every call and recorded as a security event.
//
// Repository permissions need a repository name and are met by a server-wide
// grant or one on exactly that repository (case-sensitive); the other
// permissions take no repository and are met only by server-wide grants. A
// store that cannot be read denies with `storage_unavailable`, every other
// refusal is `no_grant`.
//
// Thread-safety: synchronous; one read transaction per call. It blocks on
// the store: asynchronous callers run it on the blocking pool.

#include <cstdint>
#include <optional>
#include <string_view>

#include "storage/meta/records/role_grant.hpp"
#include "storage/meta/store.hpp"

namespace didiz::driver::auth {

enum class Permission : std::uint8_t {
  kRepositoryRead,
  kRepositoryWrite,
  kRepositoryDelete,
  kOperatorRead,
  kAnalyticsRead,
  kAdministrationRead,
  kAdministrationWrite,
};

// "repository:read", ..., "administration:write".
std::string_view permission_name(Permission p);

// Whether `role` carries `permission` (whatever the grant's scope).
bool role_grants(storage::meta::GrantRole role, Permission permission);

enum class RoleDecision { kAllowed, kNoGrant, kStorageUnavailable };

RoleDecision authorize_role(const storage::meta::MetaStore& store, std::string_view user_id, Permission permission,
                            std::optional<std::string_view> repository);

}  // namespace didiz::driver::auth
