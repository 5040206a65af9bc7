#include "identity/revocation_reason.hpp"

#include "identity/unicode/normalize.hpp"

namespace didiz::identity {

IdentityResult<std::string> validate_revocation_reason(std::string reason) {
  if (unicode::trim_white_space(reason).empty()) return std::unexpected(IdentityError::kRevocationReasonBlank);
  if (reason.size() > kMaxRevocationReasonBytes) return std::unexpected(IdentityError::kRevocationReasonTooLong);
  return reason;
}

}  // namespace didiz::identity
