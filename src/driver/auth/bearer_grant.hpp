#pragma once
// The first step in identifying a caller: what the `authorization` header
// presents. Nothing is answered to the client and no store is read here.
//
// A header of bytes outside tab and 0x20..0x7E is unusable before any scheme
// is looked at. "Bearer <token>" (scheme in any case, one space) is a grant
// token of this deployment for the purpose "realm" and yields its grants only
// after verification; a missing verifier or a failed check is Invalid with
// `bearer` set. Anything else is tried as Basic credentials.
//
// Thread-safety: a pure function of its inputs.

#include <string>
#include <variant>
#include <vector>

#include "core/http/headers.hpp"
#include "driver/state/serving_core.hpp"
#include "identity/acl.hpp"
#include "identity/credentials.hpp"

namespace didiz::driver::auth {

struct AbsentCredential {
  friend bool operator==(const AbsentCredential&, const AbsentCredential&) = default;
};
struct InvalidCredential {
  bool bearer = false;
  friend bool operator==(const InvalidCredential&, const InvalidCredential&) = default;
};
struct GrantsCredential {
  std::vector<identity::Grant> grants;
  friend bool operator==(const GrantsCredential&, const GrantsCredential&) = default;
};
using BasicCredential = identity::BasicCredentials;

using PresentedCredential = std::variant<AbsentCredential, InvalidCredential, GrantsCredential, BasicCredential>;

PresentedCredential authenticate_bearer_grant(const state::ServingCore& core, const core::http::HeaderMap& headers);

}  // namespace didiz::driver::auth
