#pragma once
// The compact JWS form of an identity token, taken apart before anything in
// it is trusted.
//
// Thread-safety: value types and stateless functions.

#include <optional>
#include <string>
#include <string_view>

namespace didiz::identity::oidc {

// The three segments of a token split at its last two dots, and the signing
// input (header segment, '.', payload segment). Extra dots stay in the header
// segment, which then fails to decode.
struct JwsSegments {
  std::string_view header;
  std::string_view payload;
  std::string_view signature;
  std::string_view signing_input;
};

std::optional<JwsSegments> split_jws(std::string_view token);

// The protected header members these checks read. `kid` is absent when the
// member is missing or null.
struct JwsHeader {
  std::string alg;
  std::optional<std::string> kid;
};

// Decodes a header segment: strict base64url without padding, then one JSON
// object whose "alg" is a string given once and whose "kid", when present, is
// a string or null given once.
std::optional<JwsHeader> read_jws_header(std::string_view segment);

}  // namespace didiz::identity::oidc
