#pragma once
// Scoped API tokens: a user's token for one reach (the server or one
// repository) with a set of actions, an optional expiry and a name.
//
// Only the verifier of a token text is stored, never the text, which its
// creator sees once. Three tables kept in step by every writer:
// `scoped_token` (id -> record and current verifier), `scoped_token_verifier`
// (verifier -> id, live tokens only, so a presented text resolves to nothing
// once revoked or rotated away) and `scoped_token_reach` (reach text NUL id ->
// id, so one reach's tokens are one key range).
//
// Thread-safety: store operations run in transactions of their own.

#include <cstdint>
#include <optional>
#include <variant>
#include <string>
#include <string_view>
#include <vector>

#include "identity/acl.hpp"
#include "storage/meta/records/role_grant.hpp"

namespace didiz::storage::meta {

struct ScopedTokenRecord {
  std::string id;  // "tok_" and 32 hex digits
  std::string name;
  GrantScope reach;
  identity::AclActionSet actions;
  std::string created_by;
  std::int64_t created_at_unix = 0;
  std::optional<std::int64_t> expires_at;
  std::optional<std::int64_t> revoked_at;
  std::uint64_t revision = 1;
  friend bool operator==(const ScopedTokenRecord&, const ScopedTokenRecord&) = default;
};

struct StoredToken {
  ScopedTokenRecord record;
  std::string verifier;
  friend bool operator==(const StoredToken&, const StoredToken&) = default;
  std::string to_json() const;
  static MetaResult<StoredToken> from_json(std::string_view bytes);
};

std::string scoped_token_reach_prefix(const GrantScope& reach);
std::string scoped_token_reach_key(const GrantScope& reach, std::string_view token_id);

struct CreatedScopedToken {
  ScopedTokenRecord record;
  std::string token;  // shown once
};
struct ScopedTokenPage {
  std::vector<ScopedTokenRecord> items;
  std::optional<std::string> next_cursor;
};

// Where new token texts come from: the secure generator in service; a fixed
// sequence where a test needs to force a verifier collision.
class ScopedTokenSource {
 public:
  virtual ~ScopedTokenSource() = default;
  virtual std::string next_token() const = 0;
};
const ScopedTokenSource& secure_scoped_token_source();

// Two attempts in a row minted a token whose verifier was already stored.
struct VerifierCollision {};

// At most two attempts, each with a fresh token from `source`; a collision
// stores nothing.
MetaResult<std::variant<CreatedScopedToken, VerifierCollision>> create_scoped_token(
    const MetaStore& store, const ScopedTokenSource& source, std::string_view name, const GrantScope& reach,
    identity::AclActionSet actions, std::optional<std::int64_t> expires_at, std::string_view created_by,
    std::int64_t now);
// The same with the secure source; none after a verifier collision (256-bit
// digests: not expected to happen); the caller words the refusal.
MetaResult<std::optional<CreatedScopedToken>> create_scoped_token(const MetaStore& store, std::string_view name,
                                                                  const GrantScope& reach,
                                                                  identity::AclActionSet actions,
                                                                  std::optional<std::int64_t> expires_at,
                                                                  std::string_view created_by, std::int64_t now);
// None for a limit outside 1 to 100.
MetaResult<std::optional<ScopedTokenPage>> list_scoped_tokens(const MetaStore& store, const GrantScope& reach,
                                                             const std::optional<std::string>& cursor,
                                                             std::size_t limit);
MetaResult<std::optional<StoredToken>> read_scoped_token(WriteTransaction& txn, std::string_view token_id);
// The revoked record (already revoked ones unchanged), or none when unknown.
MetaResult<std::optional<ScopedTokenRecord>> revoke_scoped_token(const MetaStore& store, std::string_view token_id,
                                                                std::int64_t now);
// A new text for a live token; none when unknown or revoked, or when the new
// verifier collides with a stored one (nothing is written then).
MetaResult<std::optional<CreatedScopedToken>> rotate_scoped_token(const MetaStore& store,
                                                                  std::string_view token_id);

}  // namespace didiz::storage::meta
