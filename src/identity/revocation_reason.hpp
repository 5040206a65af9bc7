#pragma once
// The reason an administrator gives for revoking a digest, checked where it
// is accepted and again where the revocation record is read.
//
// Thread-safety: a pure function.

#include <cstddef>
#include <string>

#include "identity/error.hpp"

namespace didiz::identity {

inline constexpr std::size_t kMaxRevocationReasonBytes = 2048;

// Accepts a reason that holds something besides White_Space and is at most 2048
// bytes as sent (surrounding space counted); returns it unchanged. Blankness is
// tested first. kRevocationReasonBlank or kRevocationReasonTooLong otherwise.
IdentityResult<std::string> validate_revocation_reason(std::string reason);

}  // namespace didiz::identity
