#pragma once
// Local users in the metadata store: the user record, the canonical-name index,
// the password verifier and each user's event history.
//
// Four tables kept in step by every writer: `server_user` (id -> ServerUser
// JSON), `server_user_name` (canonical name -> id), `server_user_verifier`
// (id -> the PHC verifier as a JSON string) and `server_user_event`
// (id "/" 20-digit sequence -> ServerUserEvent JSON). The verifier is compared
// only byte for byte: replacing it is a compare-and-set on the exact stored
// bytes, so a verifier prepared from an older read never overwrites a newer one.
//
// Thread-safety: the store operations run in transactions of their own; the
// *_in_txn helpers run in the caller's write transaction and never commit.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "identity/server_user.hpp"
#include "storage/meta/engine.hpp"

namespace didiz::storage::meta {

class MetaStore;

using identity::ServerUser;
using identity::ServerUserState;
using identity::UserName;

namespace user_change {
struct Created {
  std::string display_name;
  friend bool operator==(const Created&, const Created&) = default;
};
struct AdministratorBootstrapped {
  std::string display_name;
  friend bool operator==(const AdministratorBootstrapped&, const AdministratorBootstrapped&) = default;
};
struct Renamed {
  std::string previous_display_name;
  std::string display_name;
  friend bool operator==(const Renamed&, const Renamed&) = default;
};
struct Disabled {
  friend bool operator==(const Disabled&, const Disabled&) = default;
};
struct Reactivated {
  friend bool operator==(const Reactivated&, const Reactivated&) = default;
};
}  // namespace user_change

// What happened to a user; JSON tagged by `kind`.
using ServerUserChange = std::variant<user_change::Created, user_change::AdministratorBootstrapped,
                                      user_change::Renamed, user_change::Disabled, user_change::Reactivated>;

struct ServerUserEvent {
  std::string user_id;
  std::uint64_t sequence = 1;  // a user's first event is 1
  ServerUserChange change;
  friend bool operator==(const ServerUserEvent&, const ServerUserEvent&) = default;
};

// user id "/" sequence zero-padded to 20 digits, so a user's events sort by sequence.
std::string server_user_event_key(std::string_view user_id, std::uint64_t sequence);

// Stored forms.
std::string encode_server_user(const ServerUser& user);
MetaResult<ServerUser> decode_server_user(std::string_view bytes);
std::string encode_server_user_event(const ServerUserEvent& event);
MetaResult<ServerUserEvent> decode_server_user_event(std::string_view bytes);
// The verifier as a JSON string literal.
std::string encode_user_verifier(std::string_view verifier);
// One JSON string, optionally surrounded by JSON white space.
MetaResult<std::string> decode_user_verifier(std::string_view bytes);

struct StoredUserVerifier {
  std::string verifier;  // decoded
  std::string stored;    // the row exactly as stored: the expected value of a swap
  friend bool operator==(const StoredUserVerifier&, const StoredUserVerifier&) = default;
};

// The failure of a lookup by name: the store's, or a name empty after trimming.
struct UserLookupError {
  std::variant<MetaError, identity::IdentityError> error;
  bool is_invalid_name() const { return error.index() == 1; }
  std::string text() const;
  core::Error to_error() const;
};

// ---- store operations ----

// Finds the user whose canonical name is that of `name`; none when absent.
std::expected<std::optional<ServerUser>, UserLookupError> find_user_by_name(const MetaStore& store,
                                                                           std::string_view name);
MetaResult<std::optional<ServerUser>> read_user(const MetaStore& store, std::string_view user_id);
MetaResult<std::optional<StoredUserVerifier>> read_user_verifier(const MetaStore& store, std::string_view user_id);
// Replaces the verifier when the stored bytes equal `expected`; false otherwise.
MetaResult<bool> swap_user_verifier(const MetaStore& store, std::string_view user_id, std::string_view expected,
                                    std::string_view new_verifier);
// Swaps the verifier and raises the session epoch in one transaction; the
// updated user, or none when the user or the expected verifier is not there.
MetaResult<std::optional<ServerUser>> change_user_password(const MetaStore& store, std::string_view user_id,
                                                           std::string_view expected, std::string_view new_verifier);

// ---- helpers inside the caller's write transaction ----

// Writes the record under its id. Refuses a record the readers would not accept
// back: an id that is not a user id, or a name whose canonical member is not
// the canonical form of its display member.
MetaStatus put_server_user_in_txn(WriteTransaction& txn, const ServerUser& user);
MetaResult<std::optional<ServerUser>> read_server_user_in_txn(Transaction& txn, std::string_view user_id);
MetaStatus append_server_user_event_in_txn(WriteTransaction& txn, const ServerUserEvent& event);
MetaResult<bool> swap_user_verifier_in_txn(WriteTransaction& txn, std::string_view user_id, std::string_view expected,
                                           std::string_view new_verifier);

// Creates an active user at revision 1 and session epoch 0 with its name row,
// its verifier row when `verifier` is given, and its first event. Refuses a
// canonical name already taken ("user identity <canonical> already exists"):
// two accounts never share a name row.
// `id` is drawn fresh unless given.
MetaResult<ServerUser> create_server_user_in_txn(WriteTransaction& txn, const UserName& name,
                                                 const std::optional<std::string>& verifier,
                                                 ServerUserChange first_change,
                                                 std::optional<std::string> id = std::nullopt);

}  // namespace didiz::storage::meta
