#include "identity/oidc/verifier.hpp"

#include <algorithm>
#include <optional>

#include "core/codec/codec.hpp"
#include "core/text/base64.hpp"
#include "core/try.hpp"
#include "identity/external_claims.hpp"
#include "identity/oidc/fetch.hpp"
#include "identity/oidc/jws.hpp"
#include "identity/oidc/lifetime.hpp"
#include "identity/oidc/urls.hpp"

namespace didiz::identity::oidc {
namespace {

namespace codec = core::codec;
using Kind = codec::Value::Kind;
using E = IdentityTokenError;

// The three discovery values the verifier reads. The record reader skips
// other members and refuses a repeated one, a wrong type or trailing bytes;
// like every record it also reads the three values as a JSON array in this
// order.
struct VerifierDiscovery {
  std::string issuer;
  std::string jwks_uri;
  std::vector<std::string> algs;
};

constexpr auto describe(codec::Tag<VerifierDiscovery>) {
  using D = VerifierDiscovery;
  return codec::record<D>("Discovery", codec::field("issuer", &D::issuer), codec::field("jwks_uri", &D::jwks_uri),
                          codec::field("id_token_signing_alg_values_supported", &D::algs).defaulted());
}

std::optional<VerifierDiscovery> read_discovery(std::string_view json) {
  auto read = codec::read_json<VerifierDiscovery>(json);
  if (!read) return std::nullopt;
  return std::move(*read);
}

E fetch_failure(OidcFetchFailure f) {
  return f == OidcFetchFailure::kUnavailable ? E::kIssuerUnavailable : E::kInvalidIssuerResponse;
}

struct FetchedKeys {
  VerificationKeys keys;
  CacheDirectives discovery;
  CacheDirectives key_set;
};

boost::asio::awaitable<std::expected<FetchedKeys, E>> fetch_issuer_keys(const TrustedIssuer& issuer,
                                                                       const OidcHttpClient& http) {
  auto doc = co_await fetch_oidc_json(prepare_get(issuer.discovery_url()), http, kOidcDocumentLimit);
  if (!doc) co_return std::unexpected(fetch_failure(doc.error()));
  auto discovery = read_discovery(doc->first);
  if (!discovery || discovery->issuer != issuer.issuer() ||
      std::find(discovery->algs.begin(), discovery->algs.end(), "RS256") == discovery->algs.end()) {
    co_return std::unexpected(E::kInvalidIssuerResponse);
  }
  auto jwks_uri = parse_plain_https_url(discovery->jwks_uri);
  if (!jwks_uri) co_return std::unexpected(E::kInvalidIssuerResponse);
  if (!http.allows_destination(*jwks_uri)) co_return std::unexpected(E::kDestinationRefused);
  auto set = co_await fetch_oidc_json(prepare_get(*jwks_uri), http, kOidcKeySetLimit);
  if (!set) co_return std::unexpected(fetch_failure(set.error()));
  auto jwk_set = read_jwk_set(set->first);
  if (!jwk_set) co_return std::unexpected(E::kInvalidIssuerResponse);
  auto keys = build_verification_keys(*jwk_set);
  if (!keys) co_return std::unexpected(E::kInvalidIssuerResponse);
  co_return FetchedKeys{std::move(*keys), doc->second, set->second};
}

std::expected<RsaPublicKey, E> lookup(const VerificationKeys& keys, const std::string& kid) {
  auto it = keys.find(kid);
  if (it == keys.end()) return std::unexpected(E::kUnknownSigningKey);
  return it->second;
}

bool audience_is_single(const Audience& aud, std::string& out) {
  if (const auto* s = std::get_if<std::string>(&aud)) {
    out = *s;
    return true;
  }
  const auto& list = std::get<std::vector<std::string>>(aud);
  if (list.size() != 1) return false;
  out = list.front();
  return true;
}

}  // namespace

std::string_view message(IdentityTokenError e) {
  switch (e) {
    case E::kMisconfigured: return "OIDC verification is misconfigured";
    case E::kInvalidToken: return "the identity token is invalid";
    case E::kIssuerUnavailable: return "the issuer is unavailable";
    case E::kInvalidIssuerResponse: return "the issuer returned an invalid response";
    case E::kDestinationRefused: return "the issuer named a destination the outbound policy refuses";
    case E::kUnknownSigningKey: return "the identity token names an unknown signing key";
  }
  return "the identity token is invalid";
}

TrustedIssuer::TrustedIssuer(std::string issuer, core::url::Url discovery_url)
    : issuer_(std::move(issuer)), discovery_url_(std::move(discovery_url)), mutex_("oidc issuer keys") {}

boost::asio::awaitable<std::expected<RsaPublicKey, E>> TrustedIssuer::resolve_signing_key(const OidcHttpClient& http,
                                                                                        std::string kid,
                                                                                        std::int64_t now) {
  auto guard = co_await mutex_.lock();
  bool forced_by_kid = false;
  if (now < cache_.fresh_until_unix) {
    if (auto it = cache_.keys.find(kid); it != cache_.keys.end()) co_return it->second;
    forced_by_kid = !cache_.kid_refresh_spent;
  }
  if (!forced_by_kid && now < cache_.next_refresh_unix) {
    if (now < cache_.usable_until_unix) co_return lookup(cache_.keys, kid);
    co_return std::unexpected(E::kIssuerUnavailable);
  }

  // Nothing below the await touches the cache until the fetch has finished, so
  // a cancelled refresh leaves it unchanged.
  auto fetched = co_await fetch_issuer_keys(*this, http);
  if (!fetched) {
    cache_.next_refresh_unix = saturating_add(now, kRefreshHoldSecs);
    if (forced_by_kid) cache_.kid_refresh_spent = true;
    if (now < cache_.usable_until_unix) co_return lookup(cache_.keys, kid);
    co_return std::unexpected(fetched.error());
  }
  const KeyLifetime life = key_lifetime(fetched->discovery, fetched->key_set, now);
  auto found = lookup(fetched->keys, kid);
  if (life.storable) {
    cache_.keys = std::move(fetched->keys);
    cache_.fresh_until_unix = life.fresh_until_unix;
    cache_.usable_until_unix = life.usable_until_unix;
    cache_.next_refresh_unix = std::min(saturating_add(now, kRefreshHoldSecs), life.fresh_until_unix);
    cache_.kid_refresh_spent = !found || forced_by_kid;
  } else {
    cache_ = IssuerKeyCache{};
  }
  co_return found;
}

std::expected<std::shared_ptr<IdentityTokenVerifier>, E> IdentityTokenVerifier::build(
    std::string audience, const std::vector<std::string>& issuers, std::shared_ptr<const OidcHttpClient> http) {
  const auto first = audience.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string::npos) return std::unexpected(E::kMisconfigured);
  auto verifier = std::shared_ptr<IdentityTokenVerifier>(new IdentityTokenVerifier(std::move(audience), std::move(http)));
  for (const auto& text : issuers) {
    auto url = parse_plain_https_url(text);
    if (!url) return std::unexpected(E::kMisconfigured);
    if (verifier->issuers_.contains(text)) continue;
    verifier->issuers_.emplace(text, std::make_shared<TrustedIssuer>(text, oidc_discovery_url(*url)));
  }
  return verifier;
}

std::shared_ptr<TrustedIssuer> IdentityTokenVerifier::issuer(std::string_view text) const {
  auto it = issuers_.find(std::string(text));
  return it == issuers_.end() ? nullptr : it->second;
}

boost::asio::awaitable<std::expected<VerifiedIdentity, E>> IdentityTokenVerifier::verify_identity_token(
    std::string token, std::string audience, std::int64_t now) const {
  const auto invalid = std::unexpected(E::kInvalidToken);
  if (audience != audience_ || token.size() > kMaxIdentityTokenBytes) co_return invalid;
  auto segments = split_jws(token);
  if (!segments) co_return invalid;
  auto header = read_jws_header(segments->header);
  auto payload = core::text::base64url_decode(segments->payload);
  if (!header || !payload) co_return invalid;
  auto claims = read_external_claims(*payload);
  if (!claims || header->alg != "RS256" || !header->kid || header->kid->empty()) co_return invalid;
  auto issuer = this->issuer(claims->iss);
  if (!issuer) co_return invalid;

  auto key_outcome = co_await issuer->resolve_signing_key(*http_, *header->kid, now);
  auto key = DIDIZ_CO_TRY(std::move(key_outcome));

  // The signature first; only then are the claims believed.
  auto signature = core::text::base64url_decode(segments->signature);
  if (!signature || !verify_rs256(key, segments->signing_input, *signature)) co_return invalid;
  if (!audience_contains(claims->aud, audience_)) co_return invalid;

  VerifiedIdentity out;
  if (!audience_is_single(claims->aud, out.audience) || out.audience != audience_) co_return invalid;
  if (claims->sub.empty() || claims->sub.size() > 2'048) co_return invalid;
  if (claims->jti.empty() || claims->jti.size() > 256) co_return invalid;
  if (claims->iat > now) co_return invalid;
  if (claims->nbf && *claims->nbf > now) co_return invalid;
  std::int64_t lifetime = 0;
  if (__builtin_sub_overflow(claims->exp, claims->iat, &lifetime) || lifetime < 1 ||
      lifetime > kMaxIdentityTokenLifetimeSecs) {
    co_return invalid;
  }
  out.issuer = std::move(claims->iss);
  out.subject = std::move(claims->sub);
  out.token_id = std::move(claims->jti);
  out.expires_at_unix = claims->exp;
  out.claims = std::move(claims->other_claims);
  co_return out;
}

}  // namespace didiz::identity::oidc
