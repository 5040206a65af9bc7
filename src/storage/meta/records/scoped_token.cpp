#include "storage/meta/records/scoped_token.hpp"

#include "core/codec/codec.hpp"
#include "core/text/ids.hpp"
#include "core/try.hpp"
#include "identity/acl_codec.hpp"
#include "identity/scoped_token.hpp"
#include "storage/meta/content/stored_json.hpp"
#include "storage/meta/records/role_grant_codec.hpp"
#include "storage/meta/tables.hpp"

namespace didiz::storage::meta {

namespace codec = core::codec;

constexpr auto describe(codec::Tag<ScopedTokenRecord>) {
  using R = ScopedTokenRecord;
  return codec::record<R>("ScopedTokenRecord", codec::field("id", &R::id), codec::field("name", &R::name),
                          codec::field("reach", &R::reach), codec::field("actions", &R::actions),
                          codec::field("created_by", &R::created_by),
                          codec::field("created_at_unix", &R::created_at_unix),
                          codec::field("expires_at", &R::expires_at), codec::field("revoked_at", &R::revoked_at),
                          codec::field("revision", &R::revision));
}
constexpr auto describe(codec::Tag<StoredToken>) {
  using R = StoredToken;
  return codec::record<R>("StoredToken", codec::field("record", &R::record), codec::field("verifier", &R::verifier));
}

namespace {

// Removes the verifier row only while it still names this token.
MetaStatus drop_verifier(Table& verifiers, std::string_view verifier, std::string_view token_id) {
  auto row = DIDIZ_TRY(verifiers.get(verifier));
  if (row && *row == token_id) {
    DIDIZ_TRY_VOID(verifiers.remove(verifier));
  }
  return {};
}

}  // namespace

std::string StoredToken::to_json() const { return codec::write_json(*this); }
MetaResult<StoredToken> StoredToken::from_json(std::string_view bytes) {
  return content::decode_stored<StoredToken>(bytes);
}

std::string scoped_token_reach_prefix(const GrantScope& reach) { return scope_text(reach) + std::string(1, '\0'); }
std::string scoped_token_reach_key(const GrantScope& reach, std::string_view token_id) {
  return scoped_token_reach_prefix(reach) + std::string(token_id);
}

const ScopedTokenSource& secure_scoped_token_source() {
  struct Secure final : ScopedTokenSource {
    std::string next_token() const override { return identity::generate_scoped_token(); }
  };
  static const Secure source;
  return source;
}

MetaResult<std::variant<CreatedScopedToken, VerifierCollision>> create_scoped_token(
    const MetaStore& store, const ScopedTokenSource& source, std::string_view name, const GrantScope& reach,
    identity::AclActionSet actions, std::optional<std::int64_t> expires_at, std::string_view created_by,
    std::int64_t now) {
  using Result = std::variant<CreatedScopedToken, VerifierCollision>;
  for (int attempt = 0; attempt < 2; ++attempt) {
    std::string token = source.next_token();
    std::string verifier = identity::hash_scoped_token(token);
    std::string id = core::text::new_token_id();
    auto txn = DIDIZ_TRY(store.begin_write());
    auto verifiers = DIDIZ_TRY(txn.open_write_table(tables::kScopedTokenVerifier));
    auto taken = DIDIZ_TRY(verifiers.get(verifier));
    if (taken) continue;
    DIDIZ_TRY_VOID(verifiers.insert(verifier, id));
    StoredToken stored{{id, std::string(name), reach, actions, std::string(created_by), now, expires_at, std::nullopt, 1},
                       verifier};
    auto tokens = DIDIZ_TRY(txn.open_write_table(tables::kScopedToken));
    DIDIZ_TRY_VOID(tokens.insert(id, stored.to_json()));
    auto reaches = DIDIZ_TRY(txn.open_write_table(tables::kScopedTokenReach));
    DIDIZ_TRY_VOID(reaches.insert(scoped_token_reach_key(reach, id), id));
    DIDIZ_TRY_VOID(txn.commit());
    return Result(CreatedScopedToken{std::move(stored.record), std::move(token)});
  }
  return Result(VerifierCollision{});
}

MetaResult<std::optional<CreatedScopedToken>> create_scoped_token(const MetaStore& store, std::string_view name,
                                                                  const GrantScope& reach,
                                                                  identity::AclActionSet actions,
                                                                  std::optional<std::int64_t> expires_at,
                                                                  std::string_view created_by, std::int64_t now) {
  auto created = DIDIZ_TRY(create_scoped_token(store, secure_scoped_token_source(), name, reach, actions, expires_at,
                                               created_by, now));
  if (auto* token = std::get_if<CreatedScopedToken>(&created)) return std::optional<CreatedScopedToken>(std::move(*token));
  return std::optional<CreatedScopedToken>{};
}

MetaResult<std::optional<ScopedTokenPage>> list_scoped_tokens(const MetaStore& store, const GrantScope& reach,
                                                             const std::optional<std::string>& cursor,
                                                             std::size_t limit) {
  if (limit == 0 || limit > 100) return std::optional<ScopedTokenPage>{};
  auto txn = DIDIZ_TRY(store.begin_read());
  ScopedTokenPage page;
  auto reaches = DIDIZ_TRY(txn.open_table(tables::kScopedTokenReach));
  auto tokens = DIDIZ_TRY(txn.open_table(tables::kScopedToken));
  if (!reaches || !tokens) return std::optional<ScopedTokenPage>(std::move(page));
  const std::string prefix = scoped_token_reach_prefix(reach);
  Table::Bound lower{prefix, true};
  if (cursor) lower = {scoped_token_reach_key(reach, *cursor), false};
  std::optional<MetaError> failure;
  DIDIZ_TRY_VOID(reaches->range(lower, std::nullopt, false, [&](std::string_view k, std::string_view id) {
    if (!k.starts_with(prefix)) return false;
    auto row = tokens->get(id);
    if (!row) {
      failure = row.error();
      return false;
    }
    if (!*row) return true;  // a reach row without its token is skipped
    auto stored = StoredToken::from_json(**row);
    if (!stored) {
      failure = stored.error();
      return false;
    }
    page.items.push_back(std::move(stored->record));
    return page.items.size() <= limit;
  }));
  if (failure) return std::unexpected(*failure);
  if (page.items.size() > limit) {
    page.items.resize(limit);
    page.next_cursor = page.items.back().id;
  }
  return std::optional<ScopedTokenPage>(std::move(page));
}

MetaResult<std::optional<StoredToken>> read_scoped_token(WriteTransaction& txn, std::string_view token_id) {
  auto tokens = DIDIZ_TRY(txn.open_write_table(tables::kScopedToken));
  auto row = DIDIZ_TRY(tokens.get(token_id));
  if (!row) return std::optional<StoredToken>{};
  auto stored = DIDIZ_TRY(StoredToken::from_json(*row));
  return std::optional<StoredToken>(std::move(stored));
}

MetaResult<std::optional<ScopedTokenRecord>> revoke_scoped_token(const MetaStore& store, std::string_view token_id,
                                                                std::int64_t now) {
  auto txn = DIDIZ_TRY(store.begin_write());
  auto stored = DIDIZ_TRY(read_scoped_token(txn, token_id));
  if (!stored) return std::optional<ScopedTokenRecord>{};
  if (stored->record.revoked_at) return std::optional<ScopedTokenRecord>(std::move(stored->record));
  auto verifiers = DIDIZ_TRY(txn.open_write_table(tables::kScopedTokenVerifier));
  DIDIZ_TRY_VOID(drop_verifier(verifiers, stored->verifier, token_id));
  stored->record.revoked_at = now;
  stored->record.revision = saturating_inc(stored->record.revision);
  auto tokens = DIDIZ_TRY(txn.open_write_table(tables::kScopedToken));
  DIDIZ_TRY_VOID(tokens.insert(token_id, stored->to_json()));
  DIDIZ_TRY_VOID(txn.commit());
  return std::optional<ScopedTokenRecord>(std::move(stored->record));
}

MetaResult<std::optional<CreatedScopedToken>> rotate_scoped_token(const MetaStore& store,
                                                                  std::string_view token_id) {
  std::string token = identity::generate_scoped_token();
  std::string verifier = identity::hash_scoped_token(token);
  auto txn = DIDIZ_TRY(store.begin_write());
  auto stored = DIDIZ_TRY(read_scoped_token(txn, token_id));
  if (!stored || stored->record.revoked_at) return std::optional<CreatedScopedToken>{};
  auto verifiers = DIDIZ_TRY(txn.open_write_table(tables::kScopedTokenVerifier));
  auto taken = DIDIZ_TRY(verifiers.get(verifier));
  if (taken) return std::optional<CreatedScopedToken>{};
  DIDIZ_TRY_VOID(drop_verifier(verifiers, stored->verifier, token_id));
  DIDIZ_TRY_VOID(verifiers.insert(verifier, token_id));
  stored->verifier = verifier;
  stored->record.revision = saturating_inc(stored->record.revision);
  auto tokens = DIDIZ_TRY(txn.open_write_table(tables::kScopedToken));
  DIDIZ_TRY_VOID(tokens.insert(token_id, stored->to_json()));
  DIDIZ_TRY_VOID(txn.commit());
  return std::optional<CreatedScopedToken>(CreatedScopedToken{std::move(stored->record), std::move(token)});
}

}  // namespace didiz::storage::meta
