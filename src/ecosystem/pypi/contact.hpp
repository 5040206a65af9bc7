#pragma once
// Contact addresses of uploaded core metadata (Author-email,
// Maintainer-email): comma-separated entries, each an address optionally
// behind a display name in angle brackets. Addresses follow the RFC 5322
// dot-atom and quoted local parts, with Unicode letters allowed as RFC 6531
// does, and domain names or bracketed domain literals.
//
// Stateless free functions; safe from any thread.

#include <optional>
#include <string_view>

namespace didiz::pypi {

inline constexpr std::string_view kInvalidEmailReason = "is not a valid email address";

// Nothing when every entry of the field value is valid, else the reason text
// (the caller names the field and the value). An empty value, an empty entry
// and a trailing comma are invalid.
std::optional<std::string_view> validate_contact_emails(std::string_view value);

// One entry: `Display Name <local@domain>` or a bare address.
std::optional<std::string_view> validate_contact_email(std::string_view entry);

}  // namespace didiz::pypi
