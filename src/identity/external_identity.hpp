#pragma once
// Values that name users of external sign-in providers, and their rules.
//
// A provider ID is 1 to 128 bytes of ASCII letters, digits, '-', '.' and '_'. A
// subject is 1 to 1024 bytes and a group name 1 to 256 bytes of UTF-8 without
// control characters (U+0000 to U+001F, U+007F to U+009F); lengths count bytes.
// Each check tests emptiness, then length, then characters, and returns the text
// byte for byte: no trimming, folding or normalisation.
//
// Thread-safety: value types and pure functions.

#include <cstddef>
#include <string>
#include <string_view>

#include "core/codec/codec.hpp"
#include "identity/error.hpp"

namespace didiz::identity {

inline constexpr std::size_t kMaxProviderIdBytes = 128;
inline constexpr std::size_t kMaxExternalSubjectBytes = 1024;
inline constexpr std::size_t kMaxExternalGroupBytes = 256;
inline constexpr std::size_t kMaxExternalGroups = 256;

// kProviderIdEmpty, kProviderIdTooLong or kProviderIdCharacter on failure.
IdentityResult<std::string> validate_provider_id(std::string_view candidate);
IdentityResult<std::string> validate_provider_id(std::string&& candidate);
// kSubjectEmpty, kSubjectTooLong or kSubjectControl on failure.
IdentityResult<std::string> validate_external_subject(std::string_view candidate);
// kGroupEmpty, kGroupTooLong or kGroupControl on failure.
IdentityResult<std::string> validate_external_group(std::string_view candidate);

// A user as an external provider knows it.
struct ExternalIdentity {
  std::string provider;
  std::string subject;
  friend bool operator==(const ExternalIdentity&, const ExternalIdentity&) = default;
  friend auto operator<=>(const ExternalIdentity&, const ExternalIdentity&) = default;
};

}  // namespace didiz::identity

namespace didiz::core::codec {

// JSON {"provider": ..., "subject": ...} (or the array form); a value that breaks
// its rule fails the read with exactly the rule's message.
template <>
struct Codec<identity::ExternalIdentity> {
  static Sink* push(Decoder& d, identity::ExternalIdentity* target);
  static void write(JsonWriter& w, const identity::ExternalIdentity& value);
};

}  // namespace didiz::core::codec
