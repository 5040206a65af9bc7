#pragma once
// Values administrative handlers decode before they act: the body of a
// repository update.
//
// Thread-safety: value types and pure functions.

#include <string>
#include <string_view>

#include "core/codec/codec.hpp"

namespace didiz::http {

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

}  // namespace didiz::http
