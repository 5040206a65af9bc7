#include "identity/oidc_login/metadata.hpp"

#include <algorithm>

#include "core/try.hpp"
#include "identity/oidc/fetch.hpp"
#include "identity/oidc/lifetime.hpp"
#include "identity/oidc/urls.hpp"

namespace didiz::identity::oidc_login {
namespace {

using K = OidcLoginErrorKind;

OidcLoginError fetch_failure(oidc::OidcFetchFailure f) {
  return login_error(f == oidc::OidcFetchFailure::kUnavailable ? K::kMetadataUnavailable : K::kMetadataInvalid);
}

std::optional<core::url::Url> https_endpoint(const std::string& text) {
  auto url = core::url::Url::parse(text);
  if (!url || !oidc::is_https_url_with_host(*url)) return std::nullopt;
  return std::move(*url);
}

boost::asio::awaitable<std::expected<ProviderMetadata, OidcLoginError>> refresh(const OidcLoginProvider& p,
                                                                               std::int64_t now) {
  const auto& http = *p.http;
  auto doc = co_await oidc::fetch_oidc_json(oidc::prepare_get(p.discovery_url), http, oidc::kOidcDocumentLimit);
  if (!doc) co_return std::unexpected(fetch_failure(doc.error()));
  auto d = read_login_discovery(doc->first);
  if (!d || d->issuer != p.issuer) co_return std::unexpected(login_error(K::kMetadataInvalid));
  const auto& algs = d->id_token_signing_alg_values_supported;
  if (std::find(algs.begin(), algs.end(), "RS256") == algs.end()) co_return std::unexpected(login_error(K::kMetadataInvalid));
  auto authorization = https_endpoint(d->authorization_endpoint);
  if (!authorization) co_return std::unexpected(login_error(K::kMetadataInvalid));
  auto token = https_endpoint(d->token_endpoint);
  if (!token) co_return std::unexpected(login_error(K::kMetadataInvalid));
  if (!http.allows_destination(*token)) co_return std::unexpected(login_error(K::kEndpointUntrusted));
  auto jwks = https_endpoint(d->jwks_uri);
  if (!jwks) co_return std::unexpected(login_error(K::kMetadataInvalid));
  if (!http.allows_destination(*jwks)) co_return std::unexpected(login_error(K::kEndpointUntrusted));
  auto set = co_await oidc::fetch_oidc_json(oidc::prepare_get(*jwks), http, oidc::kOidcKeySetLimit);
  if (!set) co_return std::unexpected(fetch_failure(set.error()));
  auto jwk_set = oidc::read_jwk_set(set->first);
  if (!jwk_set) co_return std::unexpected(login_error(K::kMetadataInvalid));
  auto keys = oidc::build_verification_keys(*jwk_set);
  if (!keys) co_return std::unexpected(login_error(K::kMetadataInvalid));
  const auto life = oidc::key_lifetime(doc->second, set->second, now);
  co_return ProviderMetadata{std::move(*authorization), std::move(*token), std::move(*keys), life.fresh_until_unix,
                             life.usable_until_unix, life.storable};
}

}  // namespace

boost::asio::awaitable<std::expected<std::shared_ptr<const ProviderMetadata>, OidcLoginError>> provider_metadata(
    const OidcLoginProvider& provider, std::int64_t now, std::optional<std::string> kid) {
  ProviderMetadataCache& cache = *provider.metadata;
  auto guard = co_await cache.mutex.lock();
  const auto& entry = cache.entry;
  const bool fresh = entry && now < entry->fresh_until_unix;
  const bool has_kid = kid && entry && entry->signing_keys.contains(*kid);
  if (fresh && (!kid || has_kid)) co_return entry;
  const bool forced = entry && !cache.kid_refresh_spent && kid && fresh && !has_kid;
  if (now < cache.next_refresh_unix && !forced) {
    if (entry && now < entry->usable_until_unix) co_return entry;
    co_return std::unexpected(login_error(K::kMetadataUnavailable));
  }

  // The cache is written only once the refresh has finished.
  auto fresh_metadata = co_await refresh(provider, now);
  if (!fresh_metadata) {
    cache.next_refresh_unix = oidc::saturating_add(now, oidc::kRefreshHoldSecs);
    if (forced) cache.kid_refresh_spent = true;
    if (entry && now < entry->usable_until_unix) co_return entry;
    co_return std::unexpected(fresh_metadata.error());
  }
  auto shared = std::make_shared<const ProviderMetadata>(std::move(*fresh_metadata));
  if (shared->storable) {
    cache.entry = shared;
    cache.next_refresh_unix = std::min(oidc::saturating_add(now, oidc::kRefreshHoldSecs), shared->fresh_until_unix);
    cache.kid_refresh_spent = forced || (kid && !shared->signing_keys.contains(*kid));
  } else {
    cache.entry.reset();
    cache.next_refresh_unix = now;
    cache.kid_refresh_spent = false;
  }
  co_return shared;
}

boost::asio::awaitable<std::expected<std::pair<core::url::Url, core::url::Url>, OidcLoginError>> login_endpoints(
    const OidcLoginProvider& provider, std::int64_t now) {
  auto metadata_outcome = co_await provider_metadata(provider, now, std::nullopt);
  auto metadata = DIDIZ_CO_TRY(std::move(metadata_outcome));
  co_return std::pair{metadata->authorization_endpoint, metadata->token_endpoint};
}

}  // namespace didiz::identity::oidc_login
