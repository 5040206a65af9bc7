#pragma once
// Links from external sign-in identities to local users, and the role grants
// each link manages.
//
// An identity (provider, subject) is stored under a 32-byte SHA-256 key over a
// fixed label and the two texts, each preceded by its length, so that no two
// pairs share a key. The first sign-in creates the user and the link in one
// transaction; every sign-in replaces the link's grants when the provider now
// gives other ones. The link's grants live in `external_role_grant` (user "/"
// link "/" role "/" scope) and, as rows of external origin, in the grant
// tables, where authorisation reads them like any grant.
//
// Thread-safety: the resolver runs in its own write transaction; the other
// operations in the caller's.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "identity/external_identity.hpp"
#include "storage/meta/records/role_grant.hpp"
#include "storage/meta/records/users.hpp"

namespace didiz::storage::meta {

using identity::ExternalIdentity;

std::array<std::uint8_t, 32> external_identity_key(const ExternalIdentity& identity);

struct StoredExternalIdentityLink {
  std::string id;  // "ext_" and 32 hex digits; the link_id of its grants
  ExternalIdentity identity;
  std::string user_id;
  friend bool operator==(const StoredExternalIdentityLink&, const StoredExternalIdentityLink&) = default;
  std::string to_json() const;
  static MetaResult<StoredExternalIdentityLink> from_json(std::string_view bytes);
};

struct ExternalIdentityRequest {
  ExternalIdentity identity;
  UserName name;  // for a user created by this sign-in
  std::vector<std::pair<GrantScope, GrantRole>> grants;
};

struct ResolvedExternalIdentity {
  ServerUser user;
  bool created = false;
  bool grants_changed = false;
};

struct ExternalIdentityError {
  enum class Kind { Meta, LinkMismatch, UserMissing, UserDisabled };
  Kind kind = Kind::Meta;
  std::optional<MetaError> meta;
  std::string user_id;  // UserMissing, UserDisabled
};

// A store failure met while resolving an identity propagates as the Meta kind.
inline ExternalIdentityError didiz_convert_error(MetaError&& e, std::type_identity<ExternalIdentityError>) {
  return ExternalIdentityError{ExternalIdentityError::Kind::Meta, std::move(e), {}};
}

std::string external_role_grant_key(std::string_view user_id, std::string_view link_id, const RoleGrant& grant);
// The link id segment of an external role grant key.
MetaResult<std::string> external_grant_link_id(std::string_view key);

std::expected<ResolvedExternalIdentity, ExternalIdentityError> resolve_external_identity(
    const MetaStore& store, const ExternalIdentityRequest& request);

// ---- inside the caller's write transaction ----
MetaResult<bool> sync_external_role_grants(WriteTransaction& txn, const StoredExternalIdentityLink& link,
                                           const std::vector<std::pair<GrantScope, GrantRole>>& grants);
MetaStatus write_linked_role_grant(WriteTransaction& txn, std::string_view link_id, const RoleGrant& grant);
// Restores missing grant rows of external origin (store open): one lookup when
// the first link's rows are in place.
MetaStatus rebuild_external_role_grants(WriteTransaction& txn);

}  // namespace didiz::storage::meta
