#pragma once
// Verification of identity tokens from a fixed set of trusted issuers (the
// trusted-publishing exchange's CI tokens).
//
// Each trusted issuer has its own key cache behind an asynchronous mutex held
// for the whole key resolution, network fetches included, so concurrent
// verifications for one issuer queue behind one refresh. The cache is only
// written after both fetches have completed: a verification cancelled during
// a refresh leaves it as it was.
//
// Rules (stricter than browser sign-in): RS256 only, exactly one audience, a
// token ID, no clock tolerance, and at most one hour between iat and exp. The
// expiry itself is returned, not compared: the caller refuses a token whose
// expires_at_unix is not after its current time.
//
// Thread-safety: a verifier is shared read-only between tasks; the caches are
// guarded by their mutexes.

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/async/semaphore.hpp"
#include "core/codec/value.hpp"
#include "identity/oidc/http_client.hpp"
#include "identity/oidc/keys.hpp"

namespace didiz::identity::oidc {

enum class IdentityTokenError : std::uint8_t {
  kMisconfigured,          // "OIDC verification is misconfigured"
  kInvalidToken,           // "the identity token is invalid"
  kIssuerUnavailable,      // "the issuer is unavailable"
  kInvalidIssuerResponse,  // "the issuer returned an invalid response"
  kDestinationRefused,     // "the issuer named a destination the outbound policy refuses"
  kUnknownSigningKey,      // "the identity token names an unknown signing key"
};

std::string_view message(IdentityTokenError e);

inline constexpr std::size_t kMaxIdentityTokenBytes = 32'768;
inline constexpr std::int64_t kMaxIdentityTokenLifetimeSecs = 3'600;

struct VerifiedIdentity {
  std::string issuer;
  std::string subject;
  std::string audience;
  std::string token_id;
  std::int64_t expires_at_unix = 0;
  std::map<std::string, core::codec::Value> claims;  // every member but iss, sub, aud, exp, iat, nbf, jti
};

// One issuer's keys and their timing, all Unix seconds.
struct IssuerKeyCache {
  VerificationKeys keys;
  std::int64_t next_refresh_unix = 0;
  std::int64_t fresh_until_unix = 0;
  std::int64_t usable_until_unix = 0;
  bool kid_refresh_spent = false;
};

class TrustedIssuer {
 public:
  TrustedIssuer(std::string issuer, core::url::Url discovery_url);

  const std::string& issuer() const { return issuer_; }
  const core::url::Url& discovery_url() const { return discovery_url_; }

  // The key of `kid`, from the cache or after a refresh by the cache rules.
  boost::asio::awaitable<std::expected<RsaPublicKey, IdentityTokenError>> resolve_signing_key(
      const OidcHttpClient& http, std::string kid, std::int64_t now);

  // A copy of the cache, for inspection. REQUIRES: no resolution is running.
  IssuerKeyCache snapshot_for_test() const { return cache_; }

 private:
  std::string issuer_;
  core::url::Url discovery_url_;
  core::async::AsyncMutex mutex_;
  IssuerKeyCache cache_;  // guarded by mutex_
};

// The operation the token exchange depends on, so another verifier can stand in.
class IdentityTokenVerification {
 public:
  virtual ~IdentityTokenVerification() = default;
  virtual boost::asio::awaitable<std::expected<VerifiedIdentity, IdentityTokenError>> verify_identity_token(
      std::string token, std::string audience, std::int64_t now) const = 0;
};

class IdentityTokenVerifier final : public IdentityTokenVerification {
 public:
  // Fails with kMisconfigured when `audience` is blank or an issuer is not a
  // plain https URL. A repeated issuer yields one entry.
  static std::expected<std::shared_ptr<IdentityTokenVerifier>, IdentityTokenError> build(
      std::string audience, const std::vector<std::string>& issuers, std::shared_ptr<const OidcHttpClient> http);

  boost::asio::awaitable<std::expected<VerifiedIdentity, IdentityTokenError>> verify_identity_token(
      std::string token, std::string audience, std::int64_t now) const override;

  const std::string& audience() const { return audience_; }
  std::shared_ptr<TrustedIssuer> issuer(std::string_view text) const;

 private:
  IdentityTokenVerifier(std::string audience, std::shared_ptr<const OidcHttpClient> http)
      : audience_(std::move(audience)), http_(std::move(http)) {}

  std::string audience_;
  std::unordered_map<std::string, std::shared_ptr<TrustedIssuer>> issuers_;
  std::shared_ptr<const OidcHttpClient> http_;
};

}  // namespace didiz::identity::oidc
