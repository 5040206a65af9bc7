#pragma once
// The few OpenSSL primitives identity needs, as byte-string functions: HMAC and
// HKDF over SHA-256, ChaCha20-Poly1305 sealing, and random bytes whose failure
// stops the process with the caller's invariant text.
//
// Thread-safety: stateless; OpenSSL's generator is safe for concurrent use.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace didiz::identity::crypto {

using Key32 = std::array<std::uint8_t, 32>;

// HMAC-SHA-256 of `data` under `key`: 32 bytes.
std::string hmac_sha256(std::string_view key, std::string_view data);

// HKDF-SHA-256 (extract and expand) into 32 bytes. Stops the process with
// `invariant` when the library refuses, which fixed-length output never causes.
Key32 hkdf_sha256(std::string_view ikm, std::string_view salt, std::string_view info, std::string_view invariant);

// Fills `out` from the cryptographic random source, or stops the process with
// `invariant`.
void random_bytes(std::span<std::uint8_t> out, std::string_view invariant);

inline constexpr std::size_t kAeadNonceBytes = 12;
inline constexpr std::size_t kAeadTagBytes = 16;

// ChaCha20-Poly1305 with empty associated data: ciphertext followed by the tag.
// Stops the process with `invariant` when the library fails.
std::string aead_seal(const Key32& key, std::span<const std::uint8_t, kAeadNonceBytes> nonce, std::string_view plaintext,
                      std::string_view invariant);
// The plaintext of ciphertext-and-tag, or nothing when it does not authenticate.
std::optional<std::string> aead_open(const Key32& key, std::span<const std::uint8_t, kAeadNonceBytes> nonce,
                                     std::string_view sealed);

}  // namespace didiz::identity::crypto
