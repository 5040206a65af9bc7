#pragma once
// Role grants: one user holds one role server-wide or for one repository.
//
// A grant is stored twice in one write transaction: in `role_grant` under its
// identity text (user "/" role "/" scope, so a user's grants are one key range)
// and in `role_grant_by_scope` under scope NUL user NUL role (so a scope's grants
// are one key range). A grant brought by an external identity link carries the
// suffix NUL "external_identity" NUL link id on both keys, so it lives beside the
// manual grant of the same triple. Grant ids are "rg_" and the hex of the
// identity text: opaque to clients, decodable back into the row key.
//
// Thread-safety: value types and pure functions; the store operations run in
// transactions of their own, the primitives in the caller's write transaction.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "config/model/auth.hpp"
#include "core/codec/describe.hpp"
#include "storage/meta/engine.hpp"
#include "storage/meta/records/version_precondition.hpp"

namespace didiz::storage::meta {

class MetaStore;

// The roles, wire texts "administrator", "repository_publisher",
// "repository_reader" and "operator"; shared with the configured group grants.
using GrantRole = config::model::GrantRole;
std::string_view to_string(GrantRole role);

struct ServerScope {
  friend bool operator==(const ServerScope&, const ServerScope&) = default;
};
struct RepositoryScope {
  std::string name;
  friend bool operator==(const RepositoryScope&, const RepositoryScope&) = default;
};
// Where a grant applies; also the reach of a scoped token. JSON tagged by `kind`.
using GrantScope = std::variant<ServerScope, RepositoryScope>;

// "server", or "repository/" and the name.
std::string scope_text(const GrantScope& scope);

struct ManualOrigin {
  friend bool operator==(const ManualOrigin&, const ManualOrigin&) = default;
};
struct ExternalIdentityOrigin {
  std::string link_id;
  friend bool operator==(const ExternalIdentityOrigin&, const ExternalIdentityOrigin&) = default;
};
using RoleGrantOrigin = std::variant<ManualOrigin, ExternalIdentityOrigin>;

struct RoleGrant {
  std::string user;  // the grantee's user id
  GrantRole role = GrantRole::kAdministrator;
  GrantScope scope;

  friend bool operator==(const RoleGrant&, const RoleGrant&) = default;
  // Reads user, role and scope of any stored grant row, ignoring other members.
  static MetaResult<RoleGrant> deserialize(std::string_view bytes);
};

struct StoredRoleGrant {
  RoleGrant grant;
  std::uint64_t version = 0;  // 1 when first stored; absent reads as 0
  std::optional<std::string> granted_by;
  std::optional<std::int64_t> granted_at_unix;
  RoleGrantOrigin origin;  // absent reads as manual

  friend bool operator==(const StoredRoleGrant&, const StoredRoleGrant&) = default;
  // Compact JSON: user, role, scope inline, then version, granted_by,
  // granted_at_unix (null when absent) and origin.
  std::string serialize() const;
  static MetaResult<StoredRoleGrant> deserialize(std::string_view bytes);
};

MetaResult<GrantScope> deserialize_grant_scope(std::string_view bytes);

// ---- keys and ids ----
std::string role_grant_key(const RoleGrant& grant);
std::string role_grant_scope_key(const RoleGrant& grant);
std::string role_grant_identity_text(const StoredRoleGrant& grant);
std::string role_grant_id(const StoredRoleGrant& grant);
// The identity text inside an id; none for anything that is not "rg_" and an
// even number of hex digits spelling UTF-8.
std::optional<std::string> decode_role_grant_id(std::string_view id);
// The scope named inside an id (its third "/" segment), or none.
std::optional<GrantScope> role_grant_id_scope(std::string_view id);

// ---- primitives inside the caller's write transaction ----
MetaResult<std::optional<StoredRoleGrant>> read_role_grant(WriteTransaction& txn, std::string_view key);
// Stores the record under its identity text and its scope index key (with the
// external suffix for a grant of external origin).
MetaStatus write_role_grant(WriteTransaction& txn, const StoredRoleGrant& grant);
// Removes the manual row of the triple from both tables; the removed record.
MetaResult<std::optional<StoredRoleGrant>> remove_role_grant(WriteTransaction& txn, const RoleGrant& grant);

// ---- store operations ----

// The user's grants from `role_grant` and `external_role_grant`, each triple
// once, ordered by role text then scope text.
MetaResult<std::vector<RoleGrant>> list_role_grants(const MetaStore& store, std::string_view user);

struct GrantRoleOutcome {
  enum class Kind { Granted, UnknownUser, DisabledUser };
  Kind kind = Kind::Granted;
  std::optional<StoredRoleGrant> grant;  // when granted
  bool created = false;                  // when granted: no manual row existed
  std::string user;                      // the refused user id
};
MetaResult<GrantRoleOutcome> grant_role(const MetaStore& store, const RoleGrant& grant, std::string_view acting_user,
                                        std::int64_t now);

struct RevokeRoleGrantOutcome {
  enum class Kind { Revoked, NotFound, PreconditionFailed, ExternallyManaged };
  Kind kind = Kind::NotFound;
  std::optional<StoredRoleGrant> removed;   // Revoked
  std::uint64_t stored_version = 0;         // PreconditionFailed
  std::string link_id;                      // ExternallyManaged
};
MetaResult<RevokeRoleGrantOutcome> revoke_role_grant(const MetaStore& store, std::string_view id,
                                                     const VersionPrecondition& precondition);

}  // namespace didiz::storage::meta
