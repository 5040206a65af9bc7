#pragma once
// Keys and signatures of the ACME client: P-256 keys, their public JWK, the
// JWK thumbprint, ES256 signatures and the TLS-ALPN-01 key authorization.
//
// The account key signs every request as a flattened JWS whose ES256
// signature is the raw 64-byte r‖s pair (not the DER form OpenSSL makes).
// The thumbprint is the base64url SHA-256 of the JWK's canonical form: the
// required members only, sorted by name, no whitespace.
//
// Thread-safety: a PrivateKey may be used for signing from several threads
// (OpenSSL key objects are read-only once made); the functions are pure.

#include <openssl/evp.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"

namespace didiz::app::acme {

// Ownership of an OpenSSL object freed by `Free`.
template <auto Free>
struct OpenSslFree {
  template <class T>
  void operator()(T* object) const {
    Free(object);
  }
};
template <class T, auto Free>
using OpenSslPtr = std::unique_ptr<T, OpenSslFree<Free>>;

using PrivateKey = OpenSslPtr<EVP_PKEY, EVP_PKEY_free>;

// `what` with the first queued OpenSSL error appended; the queue is cleared.
core::Error openssl_error(std::string_view what);

// A fresh P-256 key.
core::Result<PrivateKey> generate_p256_key();

// The key in PKCS#8 PEM form, and back. Reading accepts any private key PEM
// OpenSSL knows; the ACME client only writes P-256 keys.
core::Result<std::string> private_key_pem(EVP_PKEY* key);
core::Result<PrivateKey> read_private_key_pem(std::string_view pem);

// The canonical JSON of a JWK's required members: sorted by name, string
// values, no whitespace. `members` are (name, value) pairs.
std::string canonical_jwk(std::vector<std::pair<std::string, std::string>> members);

// The canonical public JWK of a P-256 key: {"crv":"P-256","kty":"EC","x":…,"y":…}.
core::Result<std::string> ec_public_jwk(EVP_PKEY* key);

// base64url(SHA-256(canonical JWK)).
std::string jwk_thumbprint(std::string_view canonical_jwk_json);

// The ES256 signature of `input`: 32-byte r then 32-byte s.
core::Result<std::string> sign_es256(EVP_PKEY* key, std::string_view input);

// token "." thumbprint.
std::string key_authorization(std::string_view token, std::string_view thumbprint);

}  // namespace didiz::app::acme
