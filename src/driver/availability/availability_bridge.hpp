#pragma once
// The serving state seen by the distributed layer: three small interfaces
// over the shared AppState, so that layer can admit people to its HTTP
// surfaces and answer peers without knowing the serving state's types.
//
// - AvailabilityViewAuthenticator: Basic credentials of the client-facing
//   availability views to an access level.
// - AvailabilityIdentityStore: the operator control API's authentication and
//   its read or write permission.
// - LocalFrontierSource: the local applied metadata serial with an
//   authority's epoch, for the peer frontier route.
//
// Every password check is LocalAuthentication::verify_local_password on the
// bounded password worker; every permission check is authorize_role with no
// repository. The role checks read the grants inline (one short read
// transaction); a grant store that cannot be read denies.
//
// Thread-safety: each object holds one shared handle to the AppState and
// nothing else; any number of calls may run at once.

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "driver/state/app_state.hpp"

namespace didiz::driver::availability {

enum class AvailabilityViewAccess : std::uint8_t {
  kNone,           // no usable or wrong credentials, or neither permission
  kOperator,       // operator:read server-wide, not administration:read
  kAdministrator,  // administration:read server-wide
  kUnavailable,    // the password check failed to derive (capacity or hashing)
};

class AvailabilityViewAuthenticator {
 public:
  explicit AvailabilityViewAuthenticator(std::shared_ptr<const state::AppState> state) : state_(std::move(state)) {}
  // `authorization`: the header value, already checked as visible ASCII.
  boost::asio::awaitable<AvailabilityViewAccess> authenticate_view(std::optional<std::string> authorization) const;

 private:
  std::shared_ptr<const state::AppState> state_;
};

struct OperatorAuthenticated {
  std::string user_id;
};
struct OperatorNotAuthenticated {};
struct OperatorIdentityUnavailable {};
using OperatorAuthentication = std::variant<OperatorAuthenticated, OperatorNotAuthenticated, OperatorIdentityUnavailable>;

class AvailabilityIdentityStore {
 public:
  explicit AvailabilityIdentityStore(std::shared_ptr<const state::AppState> state) : state_(std::move(state)) {}
  // Any failure of the password check (derivation or store) is unavailable.
  boost::asio::awaitable<OperatorAuthentication> authenticate_operator(std::optional<std::string> authorization) const;
  // administration:write when `write`, else administration:read; a denial and
  // an unreadable grant store are both false.
  bool authorize_operator(std::string_view user_id, bool write) const;

 private:
  std::shared_ptr<const state::AppState> state_;
};

struct LocalFrontier {
  std::uint64_t epoch = 0;             // AppState::authority_epoch
  std::uint64_t applied_frontier = 0;  // the metadata serial of this node
  friend bool operator==(const LocalFrontier&, const LocalFrontier&) = default;
};

class LocalFrontierSource {
 public:
  explicit LocalFrontierSource(std::shared_ptr<const state::AppState> state) : state_(std::move(state)) {}
  // The serial first, then the epoch (two reads, not one snapshot); none when
  // the store cannot be read (logged at ERROR, "read metadata frontier").
  boost::asio::awaitable<std::optional<LocalFrontier>> read_local_frontier(std::string authority) const;

 private:
  std::shared_ptr<const state::AppState> state_;
};

}  // namespace didiz::driver::availability
