#pragma once
// Sealed cookie values: browser sessions and pending sign-ins travel in cookies
// encrypted and authenticated under keys only this server holds, stamped with
// an expiry. The server keeps no session table.
//
// Two keys are derived from one piece of session key material with HKDF-SHA-256
// (one fixed salt label, one context label per payload kind), so a value sealed
// for one kind never opens as the other. A sealed text is the base64url (no
// padding) of a fresh 12-byte nonce, the ChaCha20-Poly1305 ciphertext of the
// envelope {"exp":<unix seconds>,"data":<payload>} and the 16-byte tag.
// Opening never reports why it failed: a forged, damaged, foreign-key, malformed
// or expired text reads exactly like an absent cookie.
//
// Thread-safety: a SessionSealer is immutable once derived and shared read-only;
// sealing and opening may run on any number of threads at once.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/codec/codec.hpp"
#include "identity/crypto.hpp"
#include "identity/server_user.hpp"

namespace didiz::identity {

// The HKDF labels. Fixed for the life of the deployment: changing one makes every
// sealed cookie unreadable.
inline constexpr std::string_view kSessionSaltLabel = "didiz.session-sealing.hkdf-salt.v01";
inline constexpr std::string_view kBrowserSessionContext = "didiz.browser-session.v1";
inline constexpr std::string_view kPreAuthenticationContext = "didiz.pre-authentication1";

// Lifetimes the sign-in handlers give the two kinds.
inline constexpr std::int64_t kBrowserSessionLifetimeSecs = 43'200;
inline constexpr std::int64_t kPreAuthenticationLifetimeSecs = 600;

// One ChaCha20-Poly1305 key.
struct SealingKey {
  crypto::Key32 bytes{};
};

// HKDF-SHA-256 of the material under the salt label and `context_label`.
SealingKey derive_session_key(std::string_view key_material, std::string_view context_label);

class SessionSealer {
 public:
  // derive_payload_keys: the browser-session key, then the pre-authentication key.
  static SessionSealer derive_payload_keys(std::string_view key_material);

  const SealingKey& browser_session_key() const { return browser_session_; }
  const SealingKey& pre_authentication_key() const { return pre_authentication_; }

 private:
  SealingKey browser_session_;
  SealingKey pre_authentication_;
};

// The sealed plaintext: `exp` first, `data` second.
template <class P>
struct Envelope {
  std::int64_t exp = 0;
  P data{};
};

template <class P>
constexpr auto describe(core::codec::Tag<Envelope<P>>) {
  namespace c = core::codec;
  return c::record<Envelope<P>>("Envelope", c::field("exp", &Envelope<P>::exp),
                                c::field("data", &Envelope<P>::data));
}

// Seals `envelope_json` under `key` with a fresh nonce. Cannot fail; a failing
// random source or cipher stops the process.
std::string seal_envelope_json(const SealingKey& key, std::string_view envelope_json);
// The authenticated plaintext of a sealed text, or nothing.
std::optional<std::string> open_envelope_json(const SealingKey& key, std::string_view sealed);

// Seals `payload` with the expiry `exp` (Unix seconds). The caller passes the key
// of the payload's kind.
template <class P>
std::string seal_payload(const SealingKey& key, const P& payload, std::int64_t exp) {
  return seal_envelope_json(key, core::codec::write_json(Envelope<P>{exp, payload}));
}

// The payload of a text sealed under `key`, when it opens, reads as an envelope
// of P and `now` is strictly before its expiry; nothing otherwise.
template <class P>
std::optional<P> open_payload(const SealingKey& key, std::string_view sealed, std::int64_t now) {
  auto json = open_envelope_json(key, sealed);
  if (!json) return std::nullopt;
  auto envelope = core::codec::read_json<Envelope<P>>(*json);
  if (!envelope || !(now < envelope->exp)) return std::nullopt;
  return std::move(envelope->data);
}

// The browser session of a signed-in user.
inline std::string seal_session_envelope(const SessionSealer& sealer, const ServerUser& user, std::int64_t exp) {
  return seal_payload(sealer.browser_session_key(), user, exp);
}
inline std::optional<ServerUser> open_session_envelope(const SessionSealer& sealer, std::string_view sealed,
                                                       std::int64_t now) {
  return open_payload<ServerUser>(sealer.browser_session_key(), sealed, now);
}

}  // namespace didiz::identity
