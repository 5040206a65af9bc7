#include "storage/meta/records/external_identity.hpp"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <map>

#include "core/codec/codec.hpp"
#include "core/text/ids.hpp"
#include "core/try.hpp"
#include "log/log.hpp"
#include "storage/meta/content/stored_json.hpp"
#include "storage/meta/records/role_grant_codec.hpp"
#include "storage/meta/tables.hpp"

namespace didiz::storage::meta {

namespace codec = core::codec;

constexpr auto describe(codec::Tag<StoredExternalIdentityLink>) {
  using R = StoredExternalIdentityLink;
  return codec::record<R>("StoredExternalIdentityLink", codec::field("id", &R::id),
                          codec::field("identity", &R::identity), codec::field("user_id", &R::user_id));
}

namespace {

constexpr std::string_view kKeyLabel = "didiz.external-identity.v1";
using Error = ExternalIdentityError;

void append_be64(std::string& out, std::uint64_t v) {
  for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xff));
}

std::string link_range_start(std::string_view user, std::string_view link) {
  return fmt::format("{}/{}/", user, link);
}

std::string external_suffix(std::string_view link_id) {
  std::string s(1, '\0');
  s.append("external_identity");
  s.push_back('\0');
  s.append(link_id);
  return s;
}

Error meta(MetaError e) { return Error{Error::Kind::Meta, std::move(e), {}}; }

}  // namespace

std::array<std::uint8_t, 32> external_identity_key(const ExternalIdentity& identity) {
  std::string input(kKeyLabel);
  input.push_back('\0');
  append_be64(input, identity.provider.size());
  input.append(identity.provider);
  append_be64(input, identity.subject.size());
  input.append(identity.subject);
  std::array<std::uint8_t, 32> digest{};
  unsigned int len = 0;
  if (EVP_Digest(input.data(), input.size(), digest.data(), &len, EVP_sha256(), nullptr) != 1 || len != 32) {
    identity::invariant_failed("SHA-256 of an in-memory buffer cannot fail");
  }
  return digest;
}

std::string StoredExternalIdentityLink::to_json() const { return codec::write_json(*this); }
MetaResult<StoredExternalIdentityLink> StoredExternalIdentityLink::from_json(std::string_view bytes) {
  return content::decode_stored<StoredExternalIdentityLink>(bytes);
}

std::string external_role_grant_key(std::string_view user_id, std::string_view link_id, const RoleGrant& grant) {
  return fmt::format("{}/{}/{}/{}", user_id, link_id, to_string(grant.role), scope_text(grant.scope));
}

MetaResult<std::string> external_grant_link_id(std::string_view key) {
  auto first = key.find('/');
  if (first == std::string_view::npos) return std::unexpected(MetaError::malformed_external_grant_key(key));
  auto rest = key.substr(first + 1);
  auto segment = rest.substr(0, rest.find('/'));
  if (segment.empty()) return std::unexpected(MetaError::malformed_external_grant_key(key));
  return std::string(segment);
}

MetaStatus write_linked_role_grant(WriteTransaction& txn, std::string_view link_id, const RoleGrant& grant) {
  return write_role_grant(txn, {grant, 0, std::nullopt, std::nullopt, ExternalIdentityOrigin{std::string(link_id)}});
}

MetaResult<bool> sync_external_role_grants(WriteTransaction& txn, const StoredExternalIdentityLink& link,
                                           const std::vector<std::pair<GrantScope, GrantRole>>& grants) {
  const std::string& u = link.user_id;
  const std::string& l = link.id;
  auto table = DIDIZ_TRY(txn.open_write_table(tables::kExternalRoleGrant));
  std::string start = link_range_start(u, l);
  std::string end = start;
  end.back() = '0';
  std::map<std::string, RoleGrant> existing;
  std::optional<MetaError> failure;
  DIDIZ_TRY_VOID(table.range(Table::Bound{start, true}, Table::Bound{end, false}, false,
                             [&](std::string_view k, std::string_view v) {
                               auto grant = RoleGrant::deserialize(v);
                               if (!grant) {
                                 failure = grant.error();
                                 return false;
                               }
                               existing.emplace(std::string(k), std::move(*grant));
                               return true;
                             }));
  if (failure) return std::unexpected(*failure);
  std::map<std::string, RoleGrant> desired;
  for (const auto& [scope, role] : grants) {
    RoleGrant grant{u, role, scope};
    desired.insert_or_assign(external_role_grant_key(u, l, grant), std::move(grant));
  }
  if (existing == desired) return false;

  const std::string suffix = external_suffix(l);
  auto by_key = DIDIZ_TRY(txn.open_write_table(tables::kRoleGrant));
  auto by_scope = DIDIZ_TRY(txn.open_write_table(tables::kRoleGrantByScope));
  for (const auto& [key, grant] : existing) {
    DIDIZ_TRY_VOID(by_key.remove(role_grant_key(grant) + suffix));
    DIDIZ_TRY_VOID(by_scope.remove(role_grant_scope_key(grant) + suffix));
    DIDIZ_TRY_VOID(table.remove(key));
  }
  for (const auto& [key, grant] : desired) {
    DIDIZ_TRY_VOID(table.insert(key, codec::write_json(grant)));
  }
  for (const auto& [key, grant] : desired) {
    DIDIZ_TRY_VOID(write_linked_role_grant(txn, l, grant));
  }
  return true;
}

MetaStatus rebuild_external_role_grants(WriteTransaction& txn) {
  auto table = DIDIZ_TRY(txn.open_write_table(tables::kExternalRoleGrant));
  std::vector<std::pair<std::string, std::string>> rows;
  auto first = table.range(std::nullopt, std::nullopt, false, [&](std::string_view k, std::string_view v) {
    rows.emplace_back(k, v);
    return false;
  });
  if (!first) return std::unexpected(first.error());
  if (rows.empty()) return {};
  auto sentinel = DIDIZ_TRY(RoleGrant::deserialize(rows[0].second));
  auto link = DIDIZ_TRY(external_grant_link_id(rows[0].first));
  auto grants = DIDIZ_TRY(txn.open_write_table(tables::kRoleGrant));
  auto present = DIDIZ_TRY(grants.get(role_grant_key(sentinel) + external_suffix(link)));
  if (present) return {};
  rows.clear();
  DIDIZ_TRY_VOID(table.range(std::nullopt, std::nullopt, false, [&](std::string_view k, std::string_view v) {
    rows.emplace_back(k, v);
    return true;
  }));
  for (const auto& [key, value] : rows) {
    auto grant = DIDIZ_TRY(RoleGrant::deserialize(value));
    auto link_id = DIDIZ_TRY(external_grant_link_id(key));
    if (auto s = write_linked_role_grant(txn, link_id, grant); !s) return s;
  }
  return {};
}

std::expected<ResolvedExternalIdentity, ExternalIdentityError> resolve_external_identity(
    const MetaStore& store, const ExternalIdentityRequest& request) {
  // A link is stored only for an identity its readers accept back.
  if (auto p = identity::validate_provider_id(request.identity.provider); !p) {
    return std::unexpected(meta(MetaError::storage(std::string(identity::message(p.error())))));
  }
  if (auto s = identity::validate_external_subject(request.identity.subject); !s) {
    return std::unexpected(meta(MetaError::storage(std::string(identity::message(s.error())))));
  }
  auto txn = DIDIZ_TRY(store.begin_write());
  const auto raw = external_identity_key(request.identity);
  const std::string key(reinterpret_cast<const char*>(raw.data()), raw.size());
  auto links = DIDIZ_TRY(txn.open_write_table(tables::kExternalIdentity));
  auto row = DIDIZ_TRY(links.get(key));
  StoredExternalIdentityLink link;
  bool created = false;
  if (row) {
    auto stored = DIDIZ_TRY(StoredExternalIdentityLink::from_json(*row));
    if (stored.identity != request.identity) return std::unexpected(Error{Error::Kind::LinkMismatch, {}, {}});
    link = std::move(stored);
  } else {
    // The requested name may belong to someone else; the new user then carries
    // its id in its display name, which no other account can hold.
    auto names = DIDIZ_TRY(txn.open_write_table(tables::kServerUserName));
    auto taken = DIDIZ_TRY(names.get(request.name.canonical));
    const std::string user_id = core::text::new_user_id();
    UserName name = request.name;
    if (taken) {
      auto renamed = identity::canonical_user_name(fmt::format("{} ({})", request.name.display, user_id));
      if (!renamed) return std::unexpected(meta(MetaError::storage(std::string(identity::message(renamed.error())))));
      name = std::move(*renamed);
    }
    auto user = DIDIZ_TRY(create_server_user_in_txn(txn, name, std::nullopt, user_change::Created{name.display}, user_id));
    link = {core::text::new_prefixed_id(core::text::kExternalLinkIdPrefix), request.identity, user.id};
    DIDIZ_TRY_VOID(links.insert(key, link.to_json()));
    created = true;
  }
  auto user = DIDIZ_TRY(read_server_user_in_txn(txn, link.user_id));
  if (!user) return std::unexpected(Error{Error::Kind::UserMissing, {}, link.user_id});
  if (user->state == ServerUserState::kDisabled) {
    return std::unexpected(Error{Error::Kind::UserDisabled, {}, link.user_id});
  }
  auto changed = DIDIZ_TRY(sync_external_role_grants(txn, link, request.grants));
  DIDIZ_TRY_VOID(txn.commit());
  DIDIZ_INFO("didiz::security", "external identity resolved", {"security_event", true},
             {"event", "external_identity"}, {"provider", request.identity.provider}, {"user", link.user_id},
             {"result", created ? "created" : "resolved"},
             {"managed_grants", static_cast<std::uint64_t>(request.grants.size())}, {"grants_changed", changed});
  return ResolvedExternalIdentity{std::move(*user), created, changed};
}

}  // namespace didiz::storage::meta
