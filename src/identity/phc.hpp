#pragma once
// PHC string format: the text form of password verifiers.
//
//   $<id>[$v=<version>][$<name>=<value>(,<name>=<value>)*][$<salt>[$<hash>]]
//
// The identifier is 1 to 32 characters of a-z, 0-9 and '-'; parameter names the
// same; parameter values and the salt use a-z, A-Z, 0-9, '/', '+', '.', '-'; the
// hash is B64 (the standard base64 alphabet without '=' padding). The parser
// keeps the fields as text; what they mean is the password code's business.
//
// Thread-safety: value types and pure functions.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace didiz::identity {

struct PhcString {
  std::string id;
  std::optional<std::uint32_t> version;  // the v= field, when present
  std::vector<std::pair<std::string, std::string>> params;  // in text order
  std::optional<std::string> salt;  // as written (B64 text)
  std::optional<std::string> hash;  // as written (B64 text)

  // The value of the parameter `name`, or nothing.
  std::optional<std::string_view> param(std::string_view name) const;
};

// Parses `text`; nothing when it does not follow the format (including a version
// that is not a decimal number within 32 bits, a repeated parameter name, or a
// hash field without a salt field).
std::optional<PhcString> parse_phc(std::string_view text);

// PHC "B64": standard base64 without padding, with zero trailing bits.
std::string phc_b64_encode(std::string_view bytes);
std::optional<std::string> phc_b64_decode(std::string_view text);

// A decimal parameter value without sign or leading zeros, within 32 bits.
std::optional<std::uint32_t> parse_phc_decimal(std::string_view text);

}  // namespace didiz::identity
