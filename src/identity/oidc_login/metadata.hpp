#pragma once
// A sign-in provider's endpoints and signing keys, from its discovery document
// and key set, cached per provider with the same lifetime rule as the
// identity-token verifier's keys (fresh 300 s by default, at most 900 s,
// usable 3,600 s while refreshes fail, retries 60 s apart, one early refresh
// for an unknown key ID). The cache changes only after a refresh passed every
// check, so a request cancelled mid-refresh leaves it as it was.
//
// Thread-safety: any number of callers; they meet at the provider's cache mutex.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "identity/oidc_login/provider.hpp"
#include "identity/oidc_login/records.hpp"

namespace didiz::identity::oidc_login {

// Fails with kMetadataUnavailable, kMetadataInvalid or kEndpointUntrusted.
boost::asio::awaitable<std::expected<std::shared_ptr<const ProviderMetadata>, OidcLoginError>> provider_metadata(
    const OidcLoginProvider& provider, std::int64_t now, std::optional<std::string> kid);

// The authorization and token endpoints.
boost::asio::awaitable<std::expected<std::pair<core::url::Url, core::url::Url>, OidcLoginError>> login_endpoints(
    const OidcLoginProvider& provider, std::int64_t now);

}  // namespace didiz::identity::oidc_login
