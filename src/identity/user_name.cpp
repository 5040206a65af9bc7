#include "identity/user_name.hpp"

#include "identity/unicode/normalize.hpp"

namespace didiz::identity {

IdentityResult<UserName> canonical_user_name(std::string_view display) {
  std::string_view trimmed = unicode::trim_white_space(display);
  if (trimmed.empty()) return std::unexpected(IdentityError::kEmptyDisplayName);
  auto canonical = unicode::canonical_caseless_utf8(trimmed);
  if (!canonical) return std::unexpected(IdentityError::kDisplayNameNotUtf8);
  return UserName{std::string(trimmed), std::move(*canonical)};
}

std::optional<std::string> canonical_name_form(std::string_view text) {
  return unicode::canonical_caseless_utf8(text);
}

std::string_view to_string(ServerUserState state) {
  return state == ServerUserState::kActive ? "active" : "disabled";
}

std::optional<ServerUserState> parse_server_user_state(std::string_view text) {
  if (text == "active") return ServerUserState::kActive;
  if (text == "disabled") return ServerUserState::kDisabled;
  return std::nullopt;
}

}  // namespace didiz::identity
