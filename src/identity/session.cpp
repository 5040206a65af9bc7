#include "identity/session.hpp"

#include <algorithm>
#include <array>

#include "core/text/base64.hpp"

namespace didiz::identity {

static_assert(kSessionSaltLabel.size() == 35);
static_assert(kBrowserSessionContext.size() == 24);
static_assert(kPreAuthenticationContext.size() == 25);

SealingKey derive_session_key(std::string_view key_material, std::string_view context_label) {
  return SealingKey{crypto::hkdf_sha256(key_material, kSessionSaltLabel, context_label,
                                        "expanding a fixed-length aead key from hkdf never fails")};
}

SessionSealer SessionSealer::derive_payload_keys(std::string_view key_material) {
  SessionSealer sealer;
  sealer.browser_session_ = derive_session_key(key_material, kBrowserSessionContext);
  sealer.pre_authentication_ = derive_session_key(key_material, kPreAuthenticationContext);
  return sealer;
}

std::string seal_envelope_json(const SealingKey& key, std::string_view envelope_json) {
  std::array<std::uint8_t, crypto::kAeadNonceBytes> nonce{};
  crypto::random_bytes(nonce, "the system rng fills a nonce");
  std::string sealed(reinterpret_cast<const char*>(nonce.data()), nonce.size());
  sealed += crypto::aead_seal(key.bytes, nonce, envelope_json, "sealing a session payload never fails");
  return core::text::base64url_encode(sealed);
}

std::optional<std::string> open_envelope_json(const SealingKey& key, std::string_view sealed) {
  auto raw = core::text::base64url_decode(sealed);
  if (!raw || raw->size() < crypto::kAeadNonceBytes + crypto::kAeadTagBytes) return std::nullopt;
  std::array<std::uint8_t, crypto::kAeadNonceBytes> nonce{};
  std::copy_n(raw->begin(), nonce.size(), nonce.begin());
  return crypto::aead_open(key.bytes, nonce, std::string_view(*raw).substr(nonce.size()));
}

}  // namespace didiz::identity
