#include "identity/credentials.hpp"

#include "core/text/ascii_case.hpp"
#include "core/text/base64.hpp"
#include "core/text/utf8.hpp"
#include "identity/unicode/normalize.hpp"

namespace didiz::identity {
namespace {

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && core::text::ascii_iequals(text.substr(0, prefix.size()), prefix);
}

}  // namespace

std::optional<BasicCredentials> parse_basic_credentials(std::string_view header_value) {
  auto rest = strip_authorization_scheme(header_value, "basic");
  if (!rest) return std::nullopt;
  auto decoded = core::text::base64_standard_decode(unicode::trim_white_space(*rest));
  if (!decoded || !core::text::is_valid_utf8(*decoded)) return std::nullopt;
  auto colon = decoded->find(':');
  if (colon == std::string::npos) return std::nullopt;
  return BasicCredentials{decoded->substr(0, colon), decoded->substr(colon + 1)};
}

std::optional<std::string_view> strip_authorization_scheme(std::string_view header_value, std::string_view scheme) {
  if (header_value.size() <= scheme.size() || header_value[scheme.size()] != ' ') return std::nullopt;
  if (!starts_with_ignoring_case(header_value, scheme)) return std::nullopt;
  return header_value.substr(scheme.size() + 1);
}

}  // namespace didiz::identity
