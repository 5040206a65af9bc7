#include "storage/meta/records/users.hpp"

#include <fmt/format.h>

#include "core/codec/codec.hpp"
#include "storage/meta/content/stored_json.hpp"
#include "core/text/ids.hpp"
#include "core/text/terminal_text.hpp"
#include "core/try.hpp"
#include "storage/meta/store.hpp"
#include "storage/meta/tables.hpp"

namespace didiz::storage::meta {

namespace codec = core::codec;

namespace user_change {
constexpr auto describe(codec::Tag<Created>) {
  return codec::record<Created>("Created", codec::field("display_name", &Created::display_name));
}
constexpr auto describe(codec::Tag<AdministratorBootstrapped>) {
  using R = AdministratorBootstrapped;
  return codec::record<R>("AdministratorBootstrapped", codec::field("display_name", &R::display_name));
}
constexpr auto describe(codec::Tag<Renamed>) {
  return codec::record<Renamed>("Renamed", codec::field("previous_display_name", &Renamed::previous_display_name),
                                codec::field("display_name", &Renamed::display_name));
}
// Found by argument-dependent lookup through the alternatives' namespace.
constexpr auto describe(codec::Tag<ServerUserChange>) {
  return codec::variant_enum<ServerUserChange>(
             "ServerUserChange", codec::alt("created").named("Created"),
             codec::alt("administrator_bootstrapped").named("AdministratorBootstrapped"),
             codec::alt("renamed").named("Renamed"), codec::alt("disabled"), codec::alt("reactivated"))
      .internally_tagged("kind");
}
}  // namespace user_change

constexpr auto describe(codec::Tag<ServerUserEvent>) {
  using R = ServerUserEvent;
  return codec::record<R>("ServerUserEvent", codec::field("user_id", &R::user_id),
                          codec::field("sequence", &R::sequence), codec::field("change", &R::change));
}

namespace {

template <class T>
MetaResult<T> read(std::string_view bytes) {
  return content::decode_stored<T>(bytes);
}

MetaError name_taken(std::string_view canonical) {
  return MetaError::storage(fmt::format("user identity {} already exists", canonical));
}

}  // namespace

std::string server_user_event_key(std::string_view user_id, std::uint64_t sequence) {
  return fmt::format("{}/{:020}", user_id, sequence);
}

std::string encode_server_user(const ServerUser& user) { return codec::write_json(user); }
MetaResult<ServerUser> decode_server_user(std::string_view bytes) { return read<ServerUser>(bytes); }
std::string encode_server_user_event(const ServerUserEvent& event) { return codec::write_json(event); }
MetaResult<ServerUserEvent> decode_server_user_event(std::string_view bytes) { return read<ServerUserEvent>(bytes); }
std::string encode_user_verifier(std::string_view verifier) { return codec::write_json(std::string(verifier)); }
MetaResult<std::string> decode_user_verifier(std::string_view bytes) { return read<std::string>(bytes); }

std::string UserLookupError::text() const {
  if (const auto* meta = std::get_if<MetaError>(&error)) return meta->text();
  return std::string(identity::message(std::get<identity::IdentityError>(error)));
}

core::Error UserLookupError::to_error() const {
  if (const auto* meta = std::get_if<MetaError>(&error)) return meta->to_error();
  return identity::to_error(std::get<identity::IdentityError>(error));
}

// ---- helpers inside a write transaction ----

MetaStatus put_server_user_in_txn(WriteTransaction& txn, const ServerUser& user) {
  if (!core::text::is_prefixed_id(user.id, core::text::kUserIdPrefix)) {
    return std::unexpected(MetaError::storage(fmt::format("user id {:?} is not of the form usr_<32 hex>", user.id)));
  }
  // The name index is keyed by the canonical form; a record whose members
  // disagree would be found under a name its display does not have.
  auto name = identity::canonical_user_name(user.name.display);
  if (!name || *name != user.name) {
    return std::unexpected(MetaError::storage(
        fmt::format("user {} has a name whose canonical form does not follow its display name", user.id)));
  }
  // Display names are printed in tab-separated lines and on terminals, where a
  // control character could split a line or drive the terminal.
  if (core::text::has_control(user.name.display)) {
    return std::unexpected(MetaError::storage(
        fmt::format("user display name {:?} must not contain control characters", user.name.display)));
  }
  auto table = DIDIZ_TRY(txn.open_write_table(tables::kServerUser));
  return table.insert(user.id, encode_server_user(user));
}

MetaResult<std::optional<ServerUser>> read_server_user_in_txn(Transaction& txn, std::string_view user_id) {
  auto table = DIDIZ_TRY(txn.open_table(tables::kServerUser));
  if (!table) return std::optional<ServerUser>{};
  auto row = DIDIZ_TRY(table->get(user_id));
  if (!row) return std::optional<ServerUser>{};
  auto user = DIDIZ_TRY(decode_server_user(*row));
  return std::optional<ServerUser>(std::move(user));
}

MetaStatus append_server_user_event_in_txn(WriteTransaction& txn, const ServerUserEvent& event) {
  auto table = DIDIZ_TRY(txn.open_write_table(tables::kServerUserEvent));
  return table.insert(server_user_event_key(event.user_id, event.sequence), encode_server_user_event(event));
}

MetaResult<bool> swap_user_verifier_in_txn(WriteTransaction& txn, std::string_view user_id, std::string_view expected,
                                           std::string_view new_verifier) {
  auto table = DIDIZ_TRY(txn.open_write_table(tables::kServerUserVerifier));
  auto row = DIDIZ_TRY(table.get(user_id));
  if (!row || *row != expected) return false;
  DIDIZ_TRY_VOID(table.insert(user_id, encode_user_verifier(new_verifier)));
  return true;
}

MetaResult<ServerUser> create_server_user_in_txn(WriteTransaction& txn, const UserName& name,
                                                 const std::optional<std::string>& verifier,
                                                 ServerUserChange first_change, std::optional<std::string> id) {
  auto names = DIDIZ_TRY(txn.open_write_table(tables::kServerUserName));
  auto taken = DIDIZ_TRY(names.get(name.canonical));
  if (taken) return std::unexpected(name_taken(name.canonical));
  ServerUser user{id ? std::move(*id) : core::text::new_user_id(), name, ServerUserState::kActive, 1, 0};
  DIDIZ_TRY_VOID(put_server_user_in_txn(txn, user));
  DIDIZ_TRY_VOID(names.insert(name.canonical, user.id));
  if (auto s = append_server_user_event_in_txn(txn, {user.id, 1, std::move(first_change)}); !s) {
    return std::unexpected(s.error());
  }
  if (verifier) {
    auto table = DIDIZ_TRY(txn.open_write_table(tables::kServerUserVerifier));
    DIDIZ_TRY_VOID(table.insert(user.id, encode_user_verifier(*verifier)));
  }
  return user;
}

// ---- store operations ----

std::expected<std::optional<ServerUser>, UserLookupError> find_user_by_name(const MetaStore& store,
                                                                           std::string_view name) {
  auto user_name = identity::canonical_user_name(name);
  if (!user_name) return std::unexpected(UserLookupError{user_name.error()});
  auto txn = store.begin_read();
  if (!txn) return std::unexpected(UserLookupError{txn.error()});
  auto names = txn->open_table(tables::kServerUserName);
  if (!names) return std::unexpected(UserLookupError{names.error()});
  if (!*names) return std::optional<ServerUser>{};
  auto id = (*names)->get(user_name->canonical);
  if (!id) return std::unexpected(UserLookupError{id.error()});
  if (!*id) return std::optional<ServerUser>{};
  auto user = read_server_user_in_txn(*txn, **id);
  if (!user) return std::unexpected(UserLookupError{user.error()});
  return std::move(*user);
}

MetaResult<std::optional<ServerUser>> read_user(const MetaStore& store, std::string_view user_id) {
  auto txn = DIDIZ_TRY(store.begin_read());
  return read_server_user_in_txn(txn, user_id);
}

MetaResult<std::optional<StoredUserVerifier>> read_user_verifier(const MetaStore& store, std::string_view user_id) {
  auto txn = DIDIZ_TRY(store.begin_read());
  auto table = DIDIZ_TRY(txn.open_table(tables::kServerUserVerifier));
  if (!table) return std::optional<StoredUserVerifier>{};
  auto row = DIDIZ_TRY(table->get(user_id));
  if (!row) return std::optional<StoredUserVerifier>{};
  auto verifier = DIDIZ_TRY(decode_user_verifier(*row));
  return std::optional<StoredUserVerifier>(StoredUserVerifier{std::move(verifier), std::move(*row)});
}

MetaResult<bool> swap_user_verifier(const MetaStore& store, std::string_view user_id, std::string_view expected,
                                    std::string_view new_verifier) {
  auto txn = DIDIZ_TRY(store.begin_write());
  auto swapped = swap_user_verifier_in_txn(txn, user_id, expected, new_verifier);
  if (!swapped || !*swapped) return swapped;
  DIDIZ_TRY_VOID(txn.commit());
  return true;
}

MetaResult<std::optional<ServerUser>> change_user_password(const MetaStore& store, std::string_view user_id,
                                                           std::string_view expected, std::string_view new_verifier) {
  auto txn = DIDIZ_TRY(store.begin_write());
  auto user = DIDIZ_TRY(read_server_user_in_txn(txn, user_id));
  if (!user) return std::optional<ServerUser>{};
  auto swapped = DIDIZ_TRY(swap_user_verifier_in_txn(txn, user_id, expected, new_verifier));
  if (!swapped) return std::optional<ServerUser>{};
  user->session_epoch = saturating_inc(user->session_epoch);
  DIDIZ_TRY_VOID(put_server_user_in_txn(txn, *user));
  DIDIZ_TRY_VOID(txn.commit());
  return user;
}

}  // namespace didiz::storage::meta
