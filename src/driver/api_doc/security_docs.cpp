#include "driver/api_doc/security_docs.hpp"

#include <vector>

namespace didiz::driver::api_doc {
namespace {

SecurityRequirement only(std::string_view scheme) { return SecurityRequirement{{std::string(scheme), {}}}; }

std::vector<SecurityRequirement> requirements(OperationAccess access) {
  switch (access) {
    case OperationAccess::kOpen: return {};
    case OperationAccess::kIndexRead: return {only(kIndexAccessToken), only(kBearerGrant)};
    case OperationAccess::kIndexWrite: return {only(kWriteToken), only(kBearerGrant)};
    case OperationAccess::kAdministrator: return {only(kAdministratorPassword)};
    case OperationAccess::kWriteOrAdministrator: return {only(kWriteToken), only(kAdministratorPassword)};
  }
  return {};
}

}  // namespace

std::string_view realm_name(ChallengeRealm realm) {
  switch (realm) {
    case ChallengeRealm::kAdministration: return "didiz-administration";
    case ChallengeRealm::kTrash: return "didiz-trash";
    case ChallengeRealm::kQuota: return "didiz-quota";
    case ChallengeRealm::kAnalytics: return "didiz-analytics";
    case ChallengeRealm::kStats: return "didiz-stats";
    case ChallengeRealm::kPolicyDecisions: return "didiz-policy-decisions";
    case ChallengeRealm::kQuery: return "didiz-query";
  }
  return "didiz-administration";
}

std::string challenge_text(ChallengeRealm realm) { return "Basic realm=\"" + std::string(realm_name(realm)) + "\""; }

ResponseDescription unauthorized_response_doc(ChallengeRealm realm) {
  ResponseDescription r;
  r.description = "The request carried no credential this operation accepts; the reply challenges with `WWW-Authenticate: " +
                  challenge_text(realm) + "`";
  return r;
}

OperationDescription apply_operation_security(OperationDescription operation, OperationAccess access,
                                              ResponseDescription unauthorized) {
  operation.security = requirements(access);
  if (access != OperationAccess::kOpen) operation.responses.insert_or_assign("401", std::move(unauthorized));
  return operation;
}

}  // namespace didiz::driver::api_doc
