#pragma once
// The claims of an identity token issued by an external OpenID provider, read
// after its signature has been verified against the provider's keys.
//
// iss, sub and jti are strings; aud is one string or an array of strings; exp and
// iat are integers within signed 64 bits; nbf is such an integer, null or absent.
// All are required but nbf. Every other member is kept with its JSON value in
// other_claims, ordered by key. A repeated named member, a number with a fraction
// or an exponent or out of range, a wrong type or anything after the object
// fails the read.
//
// Thread-safety: value types and pure functions.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/codec/decode_error.hpp"
#include "core/codec/value.hpp"
#include "core/error.hpp"

namespace didiz::identity {

// An "aud" value: one audience or a list of them.
using Audience = std::variant<std::string, std::vector<std::string>>;

struct ExternalClaims {
  std::string iss;
  Audience aud;
  std::string sub;
  std::int64_t exp = 0;
  std::int64_t iat = 0;
  std::optional<std::int64_t> nbf;
  std::string jti;
  std::map<std::string, core::codec::Value> other_claims;
};

// Reads the payload JSON of an identity token. The failure (the codec's decode
// error, its display() the reader's text) is for logs only; verifiers treat
// every failure alike.
std::expected<ExternalClaims, core::codec::DecodeError> read_external_claims(std::string_view json);

// True when `aud` is `audience` or lists it.
bool audience_contains(const Audience& aud, std::string_view audience);

}  // namespace didiz::identity
