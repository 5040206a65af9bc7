#pragma once
// JSON forms shared by stored grants, external grant rows and scoped tokens:
// GrantScope is {"kind":"server"} or {"kind":"repository","name":...} (the tag
// anywhere in the object on read); RoleGrant is {"user","role","scope"}.
//
// Thread-safety: constant descriptions.

#include "core/codec/describe.hpp"
#include "storage/meta/records/role_grant.hpp"

namespace didiz::storage::meta {

constexpr auto describe(core::codec::Tag<RepositoryScope>) {
  return core::codec::record<RepositoryScope>("Repository", core::codec::field("name", &RepositoryScope::name));
}
constexpr auto describe(core::codec::Tag<GrantScope>) {
  namespace c = core::codec;
  return c::variant_enum<GrantScope>("GrantScope", c::alt("server"), c::alt("repository").named("Repository"))
      .internally_tagged("kind")
      .tag_by_position();
}
constexpr auto describe(core::codec::Tag<RoleGrant>) {
  namespace c = core::codec;
  return c::record<RoleGrant>("RoleGrant", c::field("user", &RoleGrant::user), c::field("role", &RoleGrant::role),
                              c::field("scope", &RoleGrant::scope));
}

}  // namespace didiz::storage::meta
