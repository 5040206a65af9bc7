#pragma once
// The identity component's error: one enumeration whose values carry the exact
// texts operators and clients see, grouped by the operation that raises them.
//
// Grant-token and sealed-session failures are deliberately absent: they are
// never told apart to anyone (a refused token or cookie reads as no credential).
//
// Thread-safety: plain values and constant texts.

#include <cstdint>
#include <string_view>

#include "core/error.hpp"
#include "core/invariant.hpp"

namespace didiz::identity {

enum class IdentityError : std::uint8_t {
  // Password work.
  kCostOutOfRange,     // "argon2 cost parameters are out of range"
  kHashingFailed,      // "password hashing failed"
  kCapacityExhausted,  // "password derivation capacity exhausted"
  // User names.
  kEmptyDisplayName,     // "user display name cannot be empty"
  kDisplayNameNotUtf8,   // "user display name is not valid UTF-8"
  // External identity values, in the order of their checks.
  kProviderIdEmpty,      // "external provider ID cannot be empty"
  kProviderIdTooLong,    // "external provider ID exceeds 128 bytes"
  kProviderIdCharacter,  // "external provider ID contains an unsupported character"
  kSubjectEmpty,         // "external subject cannot be empty"
  kSubjectTooLong,       // "external subject exceeds 1024 bytes"
  kSubjectControl,       // "external subject contains a control character"
  kGroupEmpty,           // "external group cannot be empty"
  kGroupTooLong,         // "external group exceeds 256 bytes"
  kGroupControl,         // "external group contains a control character"
  // Revocation reasons.
  kRevocationReasonBlank,    // "revocation reason must not be blank"
  kRevocationReasonTooLong,  // "revocation reason exceeds the 2048-byte limit"
};

// The display text of `e`, exactly as shown.
std::string_view message(IdentityError e);
// A stable snake_case name, used as the core error's kind ("identity.<name>").
std::string_view kind_name(IdentityError e);
// `e` as a core error carrying message(e) and the kind "identity.<kind_name(e)>".
core::Error to_error(IdentityError e);

template <class T>
using IdentityResult = std::expected<T, IdentityError>;

// Invariant failures go through core::invariant_failed (core/invariant.hpp).
using core::invariant_failed;

}  // namespace didiz::identity
