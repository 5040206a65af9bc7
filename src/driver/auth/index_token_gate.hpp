#pragma once
// The index token gate: whether a request presenting one of an index's
// configured tokens may act on the whole index.
//
// The gate applies only when the index's ecosystem registered a credential
// check that accepts the presented Authorization value; then the Basic
// password must be an unexpired configured token (compared in constant
// time), and that token needs a grant listing the action over exactly "*".
// A narrower grant never satisfies the gate: per-resource checks are the
// callers'. Malformed, unknown and expired credentials give NoDecision, so
// callers fall back to their other authentication.
//
// Thread-safety: reads only shared read-only state; safe from any thread.

#include <optional>
#include <string_view>

#include "driver/state/app_state.hpp"
#include "identity/acl.hpp"

namespace didiz::driver::auth {

// In order of strength.
enum class IndexTokenDecision { kNoDecision, kDenied, kAllowed };

IndexTokenDecision authorize_index_token(const state::AppState& state, const config::resolve::ResolvedIndex& index,
                                         std::optional<std::string_view> authorization, identity::AclAction action);

}  // namespace didiz::driver::auth
