#pragma once
// How every operation description states the credentials it accepts and
// what a refused request looks like: the 401 answer of an authentication
// realm, and the security requirements of an access kind.
//
// Thread-safety: pure functions.

#include <cstdint>
#include <string>
#include <string_view>

#include "driver/api_doc/openapi_model.hpp"

namespace didiz::driver::api_doc {

// The security schemes the document declares once in its components.
inline constexpr std::string_view kIndexAccessToken = "indexAccessToken";
inline constexpr std::string_view kBearerGrant = "bearerGrant";
inline constexpr std::string_view kWriteToken = "writeToken";
inline constexpr std::string_view kAdministratorPassword = "administratorPassword";

// What an operation requires.
enum class OperationAccess : std::uint8_t {
  kOpen = 0,                  // no credential
  kIndexRead = 1,             // indexAccessToken or bearerGrant
  kIndexWrite = 2,            // writeToken or bearerGrant
  kAdministrator = 3,         // administratorPassword
  kWriteOrAdministrator = 4,  // writeToken or administratorPassword
};

// The realms the administrative areas' Basic challenges name.
enum class ChallengeRealm : std::uint8_t {
  kAdministration = 0,  // "didiz-administration"
  kTrash = 1,           // "didiz-trash"
  kQuota = 2,           // "didiz-quota"
  kAnalytics = 3,       // "didiz-analytics"
  kStats = 4,           // "didiz-stats"
  kPolicyDecisions = 5, // "didiz-policy-decisions"
  kQuery = 6,           // "didiz-query"
};

std::string_view realm_name(ChallengeRealm realm);
// `Basic realm="<name>"`.
std::string challenge_text(ChallengeRealm realm);

// The 401 answer of `realm`: only its description is set.
ResponseDescription unauthorized_response_doc(ChallengeRealm realm);

// `operation` with its security list replaced by the alternatives of
// `access` (each one scheme with no scopes) and `unauthorized` stored under
// "401"; kOpen sets an empty list and discards `unauthorized`.
OperationDescription apply_operation_security(OperationDescription operation, OperationAccess access,
                                              ResponseDescription unauthorized);

}  // namespace didiz::driver::api_doc
