#pragma once
// The rate limiter's local credential check answered by the password worker:
// a verified user gives kVerified with the user's id, a wrong name or
// password kNotVerified, and any failure of the worker (its admission bound
// full, a derivation or store failure) kFailed, so the limiter falls back to
// keying the request without a user and the handler checks again itself.
//
// Thread-safety: the adapter is immutable; the worker synchronises itself.

#include <memory>

#include "driver/users/local_authentication.hpp"
#include "http/router_services.hpp"

namespace didiz::http {

// A check over `authentication`; null when `authentication` is null (then
// every check of the limiter fails, as with no check at all).
std::shared_ptr<const LocalCredentialCheck> local_credential_check(
    std::shared_ptr<const driver::users::LocalAuthentication> authentication);

}  // namespace didiz::http
