// g++ 12 mistakes Asio's recycled coroutine-frame allocator for a mismatched
// new/delete pair in every coroutine here; the pairing is Asio's own.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "driver/availability/availability_bridge.hpp"

#include "driver/auth/role_authorization.hpp"
#include "identity/credentials.hpp"
#include "log/log.hpp"

namespace didiz::driver::availability {
namespace {

using auth::Permission;
using auth::RoleDecision;

bool allowed(const state::ServingCore& core, std::string_view user_id, Permission permission) {
  if (!core.meta) return false;
  return auth::authorize_role(*core.meta, user_id, permission, std::nullopt) == RoleDecision::kAllowed;
}

// The Basic credentials' check, or none when the value holds no Basic
// credentials (no derivation runs then) or no password worker exists.
using Verified = std::expected<users::LocalVerification, users::LocalUserError>;
boost::asio::awaitable<std::optional<Verified>> verify_basic(const state::ServingCore& core,
                                                             const std::optional<std::string>& authorization) {
  if (!authorization) co_return std::nullopt;
  auto basic = identity::parse_basic_credentials(*authorization);
  if (!basic) co_return std::nullopt;
  if (!core.local_authentication) {
    co_return Verified(std::unexpected(users::LocalUserError(core::Error("no password worker", "driver.no_worker"))));
  }
  std::shared_ptr<const users::LocalAuthentication> worker = core.local_authentication;
  Verified verified = co_await worker->verify_local_password(std::move(basic->user), std::move(basic->password));
  co_return std::optional<Verified>(std::move(verified));
}

}  // namespace

boost::asio::awaitable<AvailabilityViewAccess> AvailabilityViewAuthenticator::authenticate_view(
    std::optional<std::string> authorization) const {
  const state::ServingCore& core = *state_->core();
  std::optional<Verified> verified = co_await verify_basic(core, authorization);
  if (!verified) co_return AvailabilityViewAccess::kNone;
  if (!*verified) {
    co_return verified->error().is_derivation() ? AvailabilityViewAccess::kUnavailable : AvailabilityViewAccess::kNone;
  }
  const auto* user = std::get_if<identity::ServerUser>(&**verified);
  if (!user) co_return AvailabilityViewAccess::kNone;
  if (allowed(core, user->id, Permission::kAdministrationRead)) co_return AvailabilityViewAccess::kAdministrator;
  if (allowed(core, user->id, Permission::kOperatorRead)) co_return AvailabilityViewAccess::kOperator;
  co_return AvailabilityViewAccess::kNone;
}

boost::asio::awaitable<OperatorAuthentication> AvailabilityIdentityStore::authenticate_operator(
    std::optional<std::string> authorization) const {
  const state::ServingCore& core = *state_->core();
  std::optional<Verified> verified = co_await verify_basic(core, authorization);
  if (!verified) co_return OperatorNotAuthenticated{};
  if (!*verified) co_return OperatorIdentityUnavailable{};
  const auto* user = std::get_if<identity::ServerUser>(&**verified);
  if (!user) co_return OperatorNotAuthenticated{};
  co_return OperatorAuthenticated{user->id};
}

bool AvailabilityIdentityStore::authorize_operator(std::string_view user_id, bool write) const {
  return allowed(*state_->core(), user_id, write ? Permission::kAdministrationWrite : Permission::kAdministrationRead);
}

boost::asio::awaitable<std::optional<LocalFrontier>> LocalFrontierSource::read_local_frontier(
    std::string authority) const {
  const state::ServingCore& core = *state_->core();
  if (!core.meta) co_return std::nullopt;
  auto serial = core.meta->current_serial();
  if (!serial) {
    DIDIZ_ERROR("didiz_driver::availability", "read metadata frontier", {"error", serial.error().text()});
    co_return std::nullopt;
  }
  const std::uint64_t epoch = co_await state_->authority_epoch(std::move(authority));
  co_return LocalFrontier{epoch, *serial};
}

}  // namespace didiz::driver::availability
