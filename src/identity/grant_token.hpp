#pragma once
// Grant tokens: short-lived bearer credentials this deployment signs itself.
//
// A grant token is a JWS compact text signed with HMAC-SHA-256 under the
// deployment's signing key. Its header is exactly {"typ":"JWT","alg":"HS256"};
// its claims are, in this order, sub, aud ("didiz"), iat, exp, jti, purpose and
// grants. Two purposes exist: "realm" (the container registry's token endpoint,
// checked by bearer authentication) and "trusted-publishing" (the publishing
// exchange, checked by the upload path). A check accepts a token whose
// signature matches before reading any claim, whose exp is not earlier than the
// current second (no leeway), whose aud is or contains "didiz" and whose purpose
// is the expected one; where "realm" is expected an empty or absent purpose
// passes too. Every failure is the same opaque refusal.
//
// Thread-safety: a TokenRealm is immutable and shared by every request; signing
// and checking keep no state.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "identity/acl.hpp"

namespace didiz::identity {

inline constexpr std::string_view kGrantTokenAudience = "didiz";
inline constexpr std::string_view kRealmPurpose = "realm";
inline constexpr std::string_view kTrustedPublishingPurpose = "trusted-publishing";

// The deployment's grant-token authority: the audience and the HMAC key (the
// configured signing key's bytes, used for signing and checking alike).
class TokenRealm {
 public:
  explicit TokenRealm(std::string key) : key_(std::move(key)) {}
  std::string_view audience() const { return kGrantTokenAudience; }
  std::string_view key() const { return key_; }

 private:
  std::string key_;
};

// The realm of the configured signing key.
inline TokenRealm build_token_realm(std::string signing_key) { return TokenRealm(std::move(signing_key)); }

// The claim set of an issued token, members in this order.
struct GrantTokenClaims {
  std::string sub;  // empty when the issuer names no subject
  std::string aud;
  std::int64_t iat = 0;
  std::int64_t exp = 0;
  std::string jti;
  std::string purpose;
  std::vector<Grant> grants;
};

// What a successful check hands over.
struct VerifiedGrant {
  std::vector<Grant> grants;
  std::string jti;                     // empty when the token has none
  std::optional<std::string> subject;  // absent when sub is empty
};

// Signs a token for `grants`: exp is issued_at + lifetime_secs, or the largest
// signed 64-bit value when the sum overflows. Cannot fail.
std::string sign_grant_token(const TokenRealm& realm, const std::optional<std::string>& subject,
                             const std::vector<Grant>& grants, std::int64_t issued_at, std::int64_t lifetime_secs,
                             std::string_view jti, std::string_view purpose);

// Checks `token` against the realm, the system clock and `expected_purpose`.
std::optional<VerifiedGrant> verify_grant_token(const TokenRealm& realm, std::string_view token,
                                                std::string_view expected_purpose);
// The same with an explicit current time (Unix seconds).
std::optional<VerifiedGrant> verify_grant_token(const TokenRealm& realm, std::string_view token,
                                                std::string_view expected_purpose, std::int64_t now);

}  // namespace didiz::identity
