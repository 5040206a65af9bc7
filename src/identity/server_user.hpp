#pragma once
// A stored local user as the store keeps it and as a browser session carries it,
// with its JSON form: members written id, name, state, revision, session_epoch;
// read in any order (or as an array in that order), unknown members skipped, a
// repeated one refused, session_epoch reading as 0 when absent. UserName reads
// the same way with display and canonical, both required.
//
// Thread-safety: value types and constant descriptions.

#include <cstdint>
#include <string>

#include "core/codec/describe.hpp"
#include "identity/user_name.hpp"

namespace didiz::identity {

struct ServerUser {
  std::string id;
  UserName name;
  ServerUserState state = ServerUserState::kActive;
  std::uint64_t revision = 0;
  // Raising it ends every browser session sealed under an earlier value.
  std::uint64_t session_epoch = 0;

  friend bool operator==(const ServerUser&, const ServerUser&) = default;
};

constexpr auto describe(core::codec::Tag<UserName>) {
  namespace c = core::codec;
  return c::record<UserName>("UserName", c::field("display", &UserName::display),
                             c::field("canonical", &UserName::canonical));
}

constexpr auto describe(core::codec::Tag<ServerUserState>) {
  return core::codec::unit_enum<ServerUserState>("ServerUserState", "active", "disabled");
}

constexpr auto describe(core::codec::Tag<ServerUser>) {
  namespace c = core::codec;
  using U = ServerUser;
  return c::record<U>("ServerUser", c::field("id", &U::id), c::field("name", &U::name),
                      c::field("state", &U::state), c::field("revision", &U::revision),
                      c::field("session_epoch", &U::session_epoch).defaulted());
}

}  // namespace didiz::identity
