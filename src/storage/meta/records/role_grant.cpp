#include "storage/meta/records/role_grant.hpp"

#include <map>

#include "core/codec/codec.hpp"
#include "storage/meta/content/stored_json.hpp"
#include "core/text/hex.hpp"
#include "core/text/utf8.hpp"
#include "core/try.hpp"
#include "storage/meta/records/role_grant_codec.hpp"
#include "storage/meta/records/users.hpp"
#include "storage/meta/store.hpp"
#include "storage/meta/tables.hpp"

namespace didiz::storage::meta {

namespace codec = core::codec;

constexpr auto describe(codec::Tag<ExternalIdentityOrigin>) {
  return codec::record<ExternalIdentityOrigin>("ExternalIdentity",
                                               codec::field("link_id", &ExternalIdentityOrigin::link_id));
}
constexpr auto describe(codec::Tag<RoleGrantOrigin>) {
  return codec::variant_enum<RoleGrantOrigin>("RoleGrantOrigin", codec::alt("manual"),
                                              codec::alt("external_identity").named("ExternalIdentity"))
      .internally_tagged("kind");
}

namespace {

// The stored row: the grant's members inline, then the record's own.
struct StoredWire {
  std::string user;
  GrantRole role = GrantRole::kAdministrator;
  GrantScope scope;
  std::uint64_t version = 0;
  std::optional<std::string> granted_by;
  std::optional<std::int64_t> granted_at_unix;
  RoleGrantOrigin origin;
};
constexpr auto describe(codec::Tag<StoredWire>) {
  using R = StoredWire;
  return codec::record<R>("StoredRoleGrant", codec::field("user", &R::user), codec::field("role", &R::role),
                          codec::field("scope", &R::scope), codec::field("version", &R::version).defaulted(),
                          codec::field("granted_by", &R::granted_by),
                          codec::field("granted_at_unix", &R::granted_at_unix),
                          codec::field("origin", &R::origin).defaulted());
}

template <class T>
MetaResult<T> read(std::string_view bytes) {
  return content::decode_stored<T>(bytes);
}

constexpr std::string_view kExternalMarker = "external_identity";

std::string external_suffix(const RoleGrantOrigin& origin) {
  const auto* ext = std::get_if<ExternalIdentityOrigin>(&origin);
  if (!ext) return {};
  std::string s;
  s.push_back('\0');
  s.append(kExternalMarker);
  s.push_back('\0');
  s.append(ext->link_id);
  return s;
}

}  // namespace

std::string_view to_string(GrantRole role) {
  switch (role) {
    case GrantRole::kAdministrator: return "administrator";
    case GrantRole::kRepositoryPublisher: return "repository_publisher";
    case GrantRole::kRepositoryReader: return "repository_reader";
    case GrantRole::kOperator: return "operator";
  }
  return "administrator";
}

std::string scope_text(const GrantScope& scope) {
  if (const auto* repo = std::get_if<RepositoryScope>(&scope)) return "repository/" + repo->name;
  return "server";
}

MetaResult<RoleGrant> RoleGrant::deserialize(std::string_view bytes) { return read<RoleGrant>(bytes); }

std::string StoredRoleGrant::serialize() const {
  StoredWire w{grant.user, grant.role, grant.scope, version, granted_by, granted_at_unix, origin};
  std::string out;
  out.reserve(128);
  codec::append_json(out, w);
  return out;
}

MetaResult<StoredRoleGrant> StoredRoleGrant::deserialize(std::string_view bytes) {
  auto w = DIDIZ_TRY(read<StoredWire>(bytes));
  return StoredRoleGrant{{std::move(w.user), w.role, std::move(w.scope)},
                         w.version,
                         std::move(w.granted_by),
                         w.granted_at_unix,
                         std::move(w.origin)};
}

MetaResult<GrantScope> deserialize_grant_scope(std::string_view bytes) { return read<GrantScope>(bytes); }

std::string role_grant_key(const RoleGrant& grant) {
  std::string key = grant.user;
  key.push_back('/');
  key.append(to_string(grant.role));
  key.push_back('/');
  key.append(scope_text(grant.scope));
  return key;
}

std::string role_grant_scope_key(const RoleGrant& grant) {
  std::string key = scope_text(grant.scope);
  key.push_back('\0');
  key.append(grant.user);
  key.push_back('\0');
  key.append(to_string(grant.role));
  return key;
}

std::string role_grant_identity_text(const StoredRoleGrant& grant) {
  return role_grant_key(grant.grant) + external_suffix(grant.origin);
}

std::string role_grant_id(const StoredRoleGrant& grant) {
  std::string id = "rg_";
  core::text::append_hex(id, role_grant_identity_text(grant));
  return id;
}

std::optional<std::string> decode_role_grant_id(std::string_view id) {
  if (!id.starts_with("rg_")) return std::nullopt;
  std::string_view hex = id.substr(3);
  if (hex.size() % 2 != 0) return std::nullopt;
  std::string text;
  text.reserve(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    auto hi = core::text::hex_digit_value(hex[i]);
    auto lo = core::text::hex_digit_value(hex[i + 1]);
    if (!hi || !lo) return std::nullopt;
    text.push_back(static_cast<char>((*hi << 4) | *lo));
  }
  if (!core::text::is_valid_utf8(text)) return std::nullopt;
  return text;
}

std::optional<GrantScope> role_grant_id_scope(std::string_view id) {
  auto text = decode_role_grant_id(id);
  if (!text) return std::nullopt;
  auto first = text->find('/');
  if (first == std::string::npos) return std::nullopt;
  auto second = text->find('/', first + 1);
  if (second == std::string::npos) return std::nullopt;
  std::string_view rest = std::string_view(*text).substr(second + 1);
  if (rest == "server") return GrantScope{ServerScope{}};
  constexpr std::string_view kRepo = "repository/";
  if (rest.size() > kRepo.size() && rest.starts_with(kRepo)) {
    return GrantScope{RepositoryScope{std::string(rest.substr(kRepo.size()))}};
  }
  return std::nullopt;
}

MetaResult<std::optional<StoredRoleGrant>> read_role_grant(WriteTransaction& txn, std::string_view key) {
  auto table = DIDIZ_TRY(txn.open_write_table(tables::kRoleGrant));
  auto row = DIDIZ_TRY(table.get(key));
  if (!row) return std::optional<StoredRoleGrant>{};
  auto rec = DIDIZ_TRY(StoredRoleGrant::deserialize(*row));
  return std::optional<StoredRoleGrant>(std::move(rec));
}

MetaStatus write_role_grant(WriteTransaction& txn, const StoredRoleGrant& grant) {
  // The grantee must be a well-formed user id or the system actor: a key with a
  // "/" in the user part would fall into another user's range of grants.
  if (grant.grant.user.find('/') != std::string::npos || grant.grant.user.find('\0') != std::string::npos ||
      grant.grant.user.empty()) {
    return std::unexpected(MetaError::storage("role grant user id must be a non-empty text without \"/\""));
  }
  const std::string json = grant.serialize();
  const std::string suffix = external_suffix(grant.origin);
  auto by_key = DIDIZ_TRY(txn.open_write_table(tables::kRoleGrant));
  if (auto s = by_key.insert(role_grant_key(grant.grant) + suffix, json); !s) return s;
  auto by_scope = DIDIZ_TRY(txn.open_write_table(tables::kRoleGrantByScope));
  return by_scope.insert(role_grant_scope_key(grant.grant) + suffix, json);
}

MetaResult<std::optional<StoredRoleGrant>> remove_role_grant(WriteTransaction& txn, const RoleGrant& grant) {
  auto by_key = DIDIZ_TRY(txn.open_write_table(tables::kRoleGrant));
  const std::string key = role_grant_key(grant);
  auto previous = DIDIZ_TRY(by_key.get(key));
  std::optional<StoredRoleGrant> removed;
  if (previous) {
    auto rec = DIDIZ_TRY(StoredRoleGrant::deserialize(*previous));
    removed = std::move(rec);
    DIDIZ_TRY_VOID(by_key.remove(key));
  }
  auto by_scope = DIDIZ_TRY(txn.open_write_table(tables::kRoleGrantByScope));
  DIDIZ_TRY_VOID(by_scope.remove(role_grant_scope_key(grant)));
  return removed;
}

MetaResult<std::vector<RoleGrant>> list_role_grants(const MetaStore& store, std::string_view user) {
  auto txn = DIDIZ_TRY(store.begin_read());
  // "0" is the byte after "/": the range holds exactly the keys under user + "/".
  const Table::Bound lower{std::string(user) + "/", true};
  const Table::Bound upper{std::string(user) + "0", false};
  std::map<std::string, RoleGrant> grants;
  for (const TableDef* def : {&tables::kRoleGrant, &tables::kExternalRoleGrant}) {
    auto table = DIDIZ_TRY(txn.open_table(*def));
    if (!table) continue;
    std::optional<MetaError> failure;
    DIDIZ_TRY_VOID(table->range(lower, upper, false, [&](std::string_view, std::string_view value) {
      auto grant = RoleGrant::deserialize(value);
      if (!grant) {
        failure = grant.error();
        return false;
      }
      std::string key = role_grant_key(*grant);
      grants.insert_or_assign(std::move(key), std::move(*grant));
      return true;
    }));
    if (failure) return std::unexpected(*failure);
  }
  std::vector<RoleGrant> out;
  out.reserve(grants.size());
  for (auto& [key, grant] : grants) out.push_back(std::move(grant));
  return out;
}

MetaResult<GrantRoleOutcome> grant_role(const MetaStore& store, const RoleGrant& grant, std::string_view acting_user,
                                        std::int64_t now) {
  auto txn = DIDIZ_TRY(store.begin_write());
  auto user = DIDIZ_TRY(read_server_user_in_txn(txn, grant.user));
  if (!user) return GrantRoleOutcome{GrantRoleOutcome::Kind::UnknownUser, std::nullopt, false, grant.user};
  if (user->state == identity::ServerUserState::kDisabled) {
    return GrantRoleOutcome{GrantRoleOutcome::Kind::DisabledUser, std::nullopt, false, grant.user};
  }
  auto existing = DIDIZ_TRY(read_role_grant(txn, role_grant_key(grant)));
  StoredRoleGrant record{grant, existing ? saturating_inc(existing->version) : 1, std::string(acting_user), now,
                         ManualOrigin{}};
  DIDIZ_TRY_VOID(write_role_grant(txn, record));
  DIDIZ_TRY_VOID(txn.commit());
  return GrantRoleOutcome{GrantRoleOutcome::Kind::Granted, std::move(record), !existing, {}};
}

MetaResult<RevokeRoleGrantOutcome> revoke_role_grant(const MetaStore& store, std::string_view id,
                                                     const VersionPrecondition& precondition) {
  auto key = decode_role_grant_id(id);
  if (!key) return RevokeRoleGrantOutcome{};
  auto txn = DIDIZ_TRY(store.begin_write());
  auto stored = DIDIZ_TRY(read_role_grant(txn, *key));
  RevokeRoleGrantOutcome outcome;
  if (!stored) {
    outcome.kind = RevokeRoleGrantOutcome::Kind::NotFound;
  } else if (!precondition.admits(stored->version)) {
    outcome.kind = RevokeRoleGrantOutcome::Kind::PreconditionFailed;
    outcome.stored_version = stored->version;
  } else if (const auto* ext = std::get_if<ExternalIdentityOrigin>(&stored->origin)) {
    outcome.kind = RevokeRoleGrantOutcome::Kind::ExternallyManaged;
    outcome.link_id = ext->link_id;
  } else {
    auto removed = DIDIZ_TRY(remove_role_grant(txn, stored->grant));
    outcome.kind = RevokeRoleGrantOutcome::Kind::Revoked;
    outcome.removed = std::move(removed);
  }
  DIDIZ_TRY_VOID(txn.commit());
  return outcome;
}

}  // namespace didiz::storage::meta
