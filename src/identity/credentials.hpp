#pragma once
// Credentials of the HTTP Authorization header.
//
// Every place that reads Basic credentials or strips a scheme goes through these,
// so that all areas accept exactly the same texts. What a caller answers when
// there are no usable credentials is its own business.
//
// Thread-safety: pure functions.

#include <optional>
#include <string>
#include <string_view>

namespace didiz::identity {

struct BasicCredentials {
  std::string user;
  std::string password;

  friend bool operator==(const BasicCredentials&, const BasicCredentials&) = default;
};

// Reads "Basic <base64>": the scheme in any letter case followed by one space
// (not a tab), then the base64 text of the standard alphabet with its canonical
// padding, surrounded by any White_Space. The decoded bytes must be UTF-8 and
// hold a ':'; the user name is what precedes the first ':' and the password all
// that follows it (either may be empty; nothing is trimmed). Nothing otherwise.
std::optional<BasicCredentials> parse_basic_credentials(std::string_view header_value);

// The text after "<scheme> " when the value starts with `scheme` (ASCII letters
// compared without regard to case) followed by one space; the rest is returned
// unchanged, further spaces included. Nothing otherwise, also for the scheme alone.
std::optional<std::string_view> strip_authorization_scheme(std::string_view header_value, std::string_view scheme);

}  // namespace didiz::identity
