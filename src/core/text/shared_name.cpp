#include "core/text/shared_name.hpp"

namespace didiz::core::text {

core::Result<SharedName> parse_lowercase_name(std::string_view text) {
  const auto refused = [&] {
    return std::unexpected(core::Error("not a lowercase name: " + std::string(text), "text.lowercase_name"));
  };
  if (text.empty()) return refused();
  for (char c : text) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return refused();
  }
  return SharedName::copy_of(text);
}

}  // namespace didiz::core::text
