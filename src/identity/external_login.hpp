#pragma once
// Mapping a verified identity token's claims to who signs in: the external
// identity, the user name and the groups.
//
// Each sign-in provider names its own subject, display-name and groups claims.
// The display name falls back to the subject; groups come as one string or an
// array of strings, are checked, sorted as bytes and deduplicated, and at most
// 256 remain. Every refusal is the same: nothing is said about which rule failed.
//
// Thread-safety: pure functions.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/codec/value.hpp"
#include "identity/external_identity.hpp"
#include "identity/user_name.hpp"

namespace didiz::identity {

// The claim names of one provider's settings that the mapping reads.
struct ClaimMapping {
  std::string provider_id;
  std::string subject_claim;
  std::string display_name_claim;
  std::optional<std::string> groups_claim;
};

struct ExternalLogin {
  ExternalIdentity identity;
  UserName name;
  std::vector<std::string> groups;  // ascending bytes, distinct, at most 256
};

// Nothing when the claims cannot be mapped.
std::optional<ExternalLogin> map_external_login(const ClaimMapping& provider,
                                                const std::map<std::string, core::codec::Value>& claims);

}  // namespace didiz::identity
