#include "driver/auth/role_authorization.hpp"

#include "events/security/security_event.hpp"
#include "log/log.hpp"
#include "storage/meta/records/role_grant.hpp"

namespace didiz::driver::auth {

namespace meta = storage::meta;

namespace {

bool is_repository_permission(Permission p) {
  return p == Permission::kRepositoryRead || p == Permission::kRepositoryWrite || p == Permission::kRepositoryDelete;
}


RoleDecision decide(const meta::MetaStore& store, std::string_view user_id, Permission permission,
                    std::optional<std::string_view> repository) {
  auto grants = meta::list_role_grants(store, user_id);
  if (!grants) return RoleDecision::kStorageUnavailable;
  if (repository.has_value() != is_repository_permission(permission)) return RoleDecision::kNoGrant;
  for (const meta::RoleGrant& g : *grants) {
    if (!role_grants(g.role, permission)) continue;
    if (std::holds_alternative<meta::ServerScope>(g.scope)) return RoleDecision::kAllowed;
    if (repository && std::get<meta::RepositoryScope>(g.scope).name == *repository) return RoleDecision::kAllowed;
  }
  return RoleDecision::kNoGrant;
}

}  // namespace

bool role_grants(meta::GrantRole role, Permission p) {
  switch (role) {
    case meta::GrantRole::kAdministrator: return true;
    case meta::GrantRole::kRepositoryPublisher: return is_repository_permission(p);
    case meta::GrantRole::kRepositoryReader: return p == Permission::kRepositoryRead;
    case meta::GrantRole::kOperator: return p == Permission::kOperatorRead || p == Permission::kAnalyticsRead;
  }
  return false;
}

std::string_view permission_name(Permission p) {
  switch (p) {
    case Permission::kRepositoryRead: return "repository:read";
    case Permission::kRepositoryWrite: return "repository:write";
    case Permission::kRepositoryDelete: return "repository:delete";
    case Permission::kOperatorRead: return "operator:read";
    case Permission::kAnalyticsRead: return "analytics:read";
    case Permission::kAdministrationRead: return "administration:read";
    case Permission::kAdministrationWrite: return "administration:write";
  }
  return {};
}

RoleDecision authorize_role(const meta::MetaStore& store, std::string_view user_id, Permission permission,
                            std::optional<std::string_view> repository) {
  const RoleDecision d = decide(store, user_id, permission, repository);
  if (d == RoleDecision::kAllowed) {
    DIDIZ_INFO(events::security::kSecurityTarget, "role authorization decision", {"security_event", true},
               {"event", "authorization"}, {"user", user_id}, {"scope", permission_name(permission)},
               {"resource_kind", repository ? "repository" : "operator"}, {"resource", repository.value_or("")},
               {"result", "allowed"}, {"reason", "granted"});
  } else {
    events::security::emit_authorization_denied_event(
        user_id, permission_name(permission), d == RoleDecision::kNoGrant ? "no_grant" : "storage_unavailable");
  }
  return d;
}

}  // namespace didiz::driver::auth
