#pragma once
// Values administrative handlers decode before they act: the body of a
// repository update and the reason of a digest revocation.
//
// Thread-safety: value types and pure functions.

#include <cstddef>
#include <string>
#include <string_view>

#include "core/codec/codec.hpp"
#include "identity/error.hpp"

namespace didiz::identity {

// {"display_name": <string>, "definition": <any JSON, null when absent>}, or the
// array [display_name, definition?]; any other member fails the read.
struct UpdateBody {
  std::string display_name;
  core::codec::Value definition;
};

constexpr auto describe(core::codec::Tag<UpdateBody>) {
  namespace c = core::codec;
  return c::record<UpdateBody>("UpdateBody", c::field("display_name", &UpdateBody::display_name),
                               c::field("definition", &UpdateBody::definition).defaulted())
      .deny_unknown_fields();
}

// Reads a repository update body; handlers answer every failure alike.
core::codec::DecodeResult<UpdateBody> read_update_body(std::string_view body);

inline constexpr std::size_t kMaxRevocationReasonBytes = 2048;

// Accepts a reason that holds something besides White_Space and is at most 2048
// bytes as sent (surrounding space counted); returns it unchanged. Blankness is
// tested first. kRevocationReasonBlank or kRevocationReasonTooLong otherwise.
IdentityResult<std::string> validate_revocation_reason(std::string reason);

}  // namespace didiz::identity
