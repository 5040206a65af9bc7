#include "core/text/shared_name.hpp"

namespace didiz::core::text {

std::expected<SharedName, std::string> parse_lowercase_name(std::string_view text) {
  if (text.empty()) return std::unexpected(std::string(text));
  for (char c : text) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) {
      return std::unexpected(std::string(text));
    }
  }
  return SharedName::copy_of(text);
}

}  // namespace didiz::core::text
