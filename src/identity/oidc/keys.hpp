#pragma once
// Provider signing keys: the JWK Set of an OpenID provider turned into a table
// of RSA verification keys, and the one RS256 signature check every identity
// token (browser sign-in and trusted publishing alike) goes through.
//
// The check refuses keys whose modulus is shorter than 2,048 or longer than
// 8,192 bits, whatever the signature: a provider publishing a weak key signs
// nothing this server believes.
//
// Thread-safety: value types and stateless functions.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/codec/value.hpp"

namespace didiz::identity::oidc {

// Modulus and public exponent as unsigned big-endian bytes.
struct RsaPublicKey {
  std::string n;
  std::string e;
  friend bool operator==(const RsaPublicKey&, const RsaPublicKey&) = default;
};

inline constexpr int kMinRsaModulusBits = 2'048;
inline constexpr int kMaxRsaModulusBits = 8'192;

// kid -> key.
using VerificationKeys = std::unordered_map<std::string, RsaPublicKey>;

// Reads a JWK Set document: an object whose "keys" is an array of objects,
// their listed members (kty, use, alg, kid, n, e: strings; key_ops: array of
// strings) of the right type. None when the document is refused as a whole.
std::optional<core::codec::Value> read_jwk_set(std::string_view json);

// The usable RS256 verification keys of a set read by read_jwk_set(): RSA
// keys, alg absent or RS256, use absent or sig, key_ops absent or holding
// verify, a non-empty kid, n and e in strict base64url. None when two usable
// keys share a kid or none is usable.
std::optional<VerificationKeys> build_verification_keys(const core::codec::Value& jwk_set);

// True when `signature` is a valid RSASSA-PKCS1-v1_5 SHA-256 signature of
// `signing_input` under `key` and the key's modulus is within the bounds above.
bool verify_rs256(const RsaPublicKey& key, std::string_view signing_input, std::string_view signature);

}  // namespace didiz::identity::oidc
