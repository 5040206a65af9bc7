#include "identity/admin_values.hpp"

#include "identity/unicode/normalize.hpp"

namespace didiz::identity {

core::codec::DecodeResult<UpdateBody> read_update_body(std::string_view body) {
  return core::codec::read_json<UpdateBody>(body);
}

IdentityResult<std::string> validate_revocation_reason(std::string reason) {
  if (unicode::trim_white_space(reason).empty()) return std::unexpected(IdentityError::kRevocationReasonBlank);
  if (reason.size() > kMaxRevocationReasonBytes) return std::unexpected(IdentityError::kRevocationReasonTooLong);
  return reason;
}

}  // namespace didiz::identity
