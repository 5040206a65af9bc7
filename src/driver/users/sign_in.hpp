#pragma once
// The local-password steps of browser sign-in and password change, over the
// password worker (LocalAuthentication) and its store.
//
// authenticate_local_user answers one of three outcomes and never tells the
// kinds of refusal apart (unknown name, disabled user, no verifier, wrong
// password, an outdated verifier replaced by someone else meanwhile cost the
// same and read the same). change_local_password checks the current password
// of a signed-in user and stores a new verifier, raising the user's session
// epoch in the same write transaction so every earlier session ends; its
// admission covers both derivations and goes back before the store write.
//
// Thread-safety: reentrant; the worker bounds concurrent derivations.

#include <boost/asio/awaitable.hpp>

#include <string>
#include <variant>

#include "driver/users/local_authentication.hpp"
#include "identity/server_user.hpp"

namespace didiz::driver::users {

struct SignedIn {
  identity::ServerUser user;
};
struct SignInRefused {};
// The worker had no free place, or the store or the hashing failed.
struct SignInUnavailable {
  LocalUserError cause;
};
using LocalSignIn = std::variant<SignedIn, SignInRefused, SignInUnavailable>;

boost::asio::awaitable<LocalSignIn> authenticate_local_user(const LocalAuthentication& auth, std::string name,
                                                            std::string password);

// The outcome of a password change.
struct PasswordChanged {
  identity::ServerUser user;  // with its raised session epoch
};
// Wrong current password, a user gone or disabled, or the verifier changed
// since it was checked: the change is refused and reported as denied.
struct PasswordChangeDenied {};
// No free worker place, a store failure or a hashing failure: nothing changed.
struct PasswordChangeUnavailable {};
using PasswordChange = std::variant<PasswordChanged, PasswordChangeDenied, PasswordChangeUnavailable>;

// `user_id` is the signed-in session's user. The caller has already checked
// the new password's length and confirmation.
boost::asio::awaitable<PasswordChange> change_local_password(const LocalAuthentication& auth, std::string user_id,
                                                             std::string current_password, std::string new_password);

// Whether a password verifier is stored for the user; false when none is or
// when the read fails.
boost::asio::awaitable<bool> has_local_password(const LocalAuthentication& auth, std::string user_id);

}  // namespace didiz::driver::users
