#pragma once
// The JSON form of grants, as grant tokens carry them.
//
// A Grant is an object with "resources" (array of strings, taken unchanged) and
// "actions" (array of action words, each "read", "write" or "delete" or the
// one-member object {"word": null}); both members are required exactly once,
// others are skipped, order is free. The array form [resources, actions] is
// accepted too. Actions collapse into a set and are written read, write, delete.
//
// Include this header (not only acl.hpp) where grants are read or written through
// the codec. Thread-safety: constant descriptions and pure functions.

#include <string_view>
#include <vector>

#include "core/codec/codec.hpp"
#include "identity/acl.hpp"

namespace didiz::identity {

constexpr auto describe(core::codec::Tag<AclAction>) {
  return core::codec::unit_enum<AclAction>("GrantAction", "read", "write", "delete");
}

constexpr auto describe(core::codec::Tag<Grant>) {
  namespace c = core::codec;
  return c::record<Grant>("Grant", c::field("resources", &Grant::resources), c::field("actions", &Grant::actions));
}

// Reads the JSON text of a "grants" member: an array of grants. The first error
// ends the read; no partial list is returned.
core::codec::DecodeResult<std::vector<Grant>> read_grant_list(std::string_view json);

}  // namespace didiz::identity

namespace didiz::core::codec {

// An action set reads from an array of actions, repeats ignored.
template <>
struct Codec<identity::AclActionSet> {
  static Sink* push(Decoder& d, identity::AclActionSet* target);
  static void write(JsonWriter& w, const identity::AclActionSet& set);
};

}  // namespace didiz::core::codec
