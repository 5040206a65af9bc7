#pragma once
// Local user names and user states.
//
// A UserName is the name a person typed (trimmed of surrounding white space) and
// its canonical caseless form, under which local users are stored and looked up:
// names that differ only in letter case, full case folding (Straße, STRASSE) or
// canonically equivalent sequences are one name. The canonical form is
// NFC(casefold(NFD(display))) with case folding of Unicode 16.0.0 and
// normalization of Unicode 17.0.0; kUserNameCanonicalLabel names exactly that,
// and the metadata store rebuilds its name index whenever its recorded label
// differs.
//
// Thread-safety: value types and pure functions.

#include <optional>
#include <string>
#include <string_view>

#include "identity/error.hpp"

namespace didiz::identity {

inline constexpr std::string_view kUserNameCanonicalLabel = "d145-casefold-16.0.0-normalization-17.0.0";

struct UserName {
  std::string display;    // as entered, without surrounding white space; never empty
  std::string canonical;  // canonical_name_form(display); never empty

  friend bool operator==(const UserName&, const UserName&) = default;
};

// Trims White_Space characters at both ends, refuses what is left empty
// (kEmptyDisplayName) or not well-formed UTF-8 (kDisplayNameNotUtf8), and pairs
// the trimmed text with its canonical form. No length limit, no character ban.
IdentityResult<UserName> canonical_user_name(std::string_view display);

// The canonical form alone, without trimming or the empty check, for names the
// store derives itself. Nothing when `text` is not well-formed UTF-8.
std::optional<std::string> canonical_name_form(std::string_view text);

enum class ServerUserState : std::uint8_t { kActive, kDisabled };

// "active" or "disabled".
std::string_view to_string(ServerUserState state);
std::optional<ServerUserState> parse_server_user_state(std::string_view text);

}  // namespace didiz::identity
