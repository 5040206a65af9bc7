#include "identity/error.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace didiz::identity {
namespace {

struct Entry {
  std::string_view name;
  std::string_view text;
};

constexpr Entry kEntries[] = {
    {"cost_out_of_range", "argon2 cost parameters are out of range"},
    {"hashing_failed", "password hashing failed"},
    {"capacity_exhausted", "password derivation capacity exhausted"},
    {"empty_display_name", "user display name cannot be empty"},
    {"display_name_not_utf8", "user display name is not valid UTF-8"},
    {"provider_id_empty", "external provider ID cannot be empty"},
    {"provider_id_too_long", "external provider ID exceeds 128 bytes"},
    {"provider_id_character", "external provider ID contains an unsupported character"},
    {"subject_empty", "external subject cannot be empty"},
    {"subject_too_long", "external subject exceeds 1024 bytes"},
    {"subject_control", "external subject contains a control character"},
    {"group_empty", "external group cannot be empty"},
    {"group_too_long", "external group exceeds 256 bytes"},
    {"group_control", "external group contains a control character"},
    {"revocation_reason_blank", "revocation reason must not be blank"},
    {"revocation_reason_too_long", "revocation reason exceeds the 2048-byte limit"},
};

static_assert(std::size(kEntries) == static_cast<std::size_t>(IdentityError::kRevocationReasonTooLong) + 1);

}  // namespace

std::string_view message(IdentityError e) { return kEntries[static_cast<std::size_t>(e)].text; }

std::string_view kind_name(IdentityError e) { return kEntries[static_cast<std::size_t>(e)].name; }

core::Error to_error(IdentityError e) {
  return core::Error(std::string(message(e)), "identity." + std::string(kind_name(e)));
}

}  // namespace didiz::identity
