// g++ 12 mistakes Asio's recycled coroutine-frame allocator for a mismatched
// new/delete pair in every coroutine here; the pairing is Asio's own.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "driver/users/sign_in.hpp"

#include "storage/meta/records/users.hpp"

namespace didiz::driver::users {

namespace meta = storage::meta;

boost::asio::awaitable<LocalSignIn> authenticate_local_user(const LocalAuthentication& auth, std::string name,
                                                            std::string password) {
  auto verified = co_await auth.verify_local_password(std::move(name), std::move(password));
  if (!verified) co_return SignInUnavailable{std::move(verified.error())};
  if (auto* user = std::get_if<identity::ServerUser>(&*verified)) co_return SignedIn{std::move(*user)};
  co_return SignInRefused{};
}

boost::asio::awaitable<PasswordChange> change_local_password(const LocalAuthentication& auth, std::string user_id,
                                                             std::string current_password, std::string new_password) {
  auto admitted = auth.admit_password_derivation();
  if (!admitted) co_return PasswordChangeUnavailable{};
  DerivationTicket ticket = std::move(*admitted);

  auto read = [id = user_id](const meta::MetaStore& s) { return meta::read_user(s, id); };
  auto stored = co_await auth.store().read(std::move(read));
  if (!stored || !*stored) co_return PasswordChangeUnavailable{};
  std::optional<identity::ServerUser> user = std::move(**stored);
  if (user && user->state != identity::ServerUserState::kActive) user.reset();

  auto checked = co_await auth.verify_password_on_worker(ticket, user, std::move(current_password));
  if (!checked) co_return PasswordChangeUnavailable{};
  if (checked->verdict == identity::PasswordVerification::kMismatch) co_return PasswordChangeDenied{};

  auto fresh = co_await auth.hash_password_on_worker(ticket, std::move(new_password));
  if (!fresh) co_return PasswordChangeUnavailable{};
  { DerivationTicket done = std::move(ticket); }  // the admission goes back before the store is touched

  auto change = [id = std::move(user_id), expected = checked->checked->stored,
                 verifier = std::move(*fresh)](const meta::MetaStore& s) {
    return meta::change_user_password(s, id, expected, verifier);
  };
  auto changed = co_await auth.store().write(std::move(change));
  if (!changed || !*changed) co_return PasswordChangeUnavailable{};
  if (!**changed) co_return PasswordChangeDenied{};
  co_return PasswordChanged{std::move(***changed)};
}

boost::asio::awaitable<bool> has_local_password(const LocalAuthentication& auth, std::string user_id) {
  auto read = [id = std::move(user_id)](const meta::MetaStore& s) { return meta::read_user_verifier(s, id); };
  auto stored = co_await auth.store().read(std::move(read));
  co_return stored && *stored && **stored;
}

}  // namespace didiz::driver::users
