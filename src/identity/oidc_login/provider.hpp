#pragma once
// One configured OpenID sign-in provider as the serving state holds it, its
// metadata cache, and the identity store the sign-in finishes in.
//
// The provider is built once when the serving state is assembled, immutable
// afterwards and shared by reference count; only its metadata cache changes,
// under the cache's own async mutex. It holds the client secret: there is no
// text or debug form of it.
//
// Thread-safety: shared read-only; see ProviderMetadataCache.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/async/semaphore.hpp"
#include "core/error.hpp"
#include "core/url/url.hpp"
#include "identity/external_login.hpp"
#include "identity/oidc/http_client.hpp"
#include "identity/oidc/keys.hpp"
#include "identity/role_assignment.hpp"
#include "identity/server_user.hpp"

namespace didiz::identity::oidc_login {

// A role earned by a sign-in: role name (administrator, operator,
// repository_publisher, repository_reader), server-wide or on one repository.
using LoginGrant = RoleAssignment;

// One entry of a provider's group mapping.
struct GroupGrantRule {
  std::string group;
  std::string role;
  std::optional<std::string> repository;
};

// Where a sign-in ends: finds or creates the user linked to the external
// identity, replaces the link's external grants by `grants`, records the
// sign-in's security event and returns the user. Implemented over the
// metadata store by the serving driver; fails with the store's error.
class ExternalIdentityStore {
 public:
  virtual ~ExternalIdentityStore() = default;
  virtual boost::asio::awaitable<std::expected<ServerUser, core::Error>> resolve_external_identity(
      const ExternalLogin& login, const std::vector<LoginGrant>& grants) const = 0;
};

// A provider's checked metadata; immutable, shared with every request that got it.
struct ProviderMetadata {
  core::url::Url authorization_endpoint;
  core::url::Url token_endpoint;
  oidc::VerificationKeys signing_keys;
  std::int64_t fresh_until_unix = 0;
  std::int64_t usable_until_unix = 0;
  bool storable = true;
};

// Guarded by `mutex`, held across both fetches of a refresh.
struct ProviderMetadataCache {
  core::async::AsyncMutex mutex{"oidc sign-in metadata"};
  std::shared_ptr<const ProviderMetadata> entry;
  std::int64_t next_refresh_unix = 0;
  bool kid_refresh_spent = false;
};

struct OidcLoginProvider {
  std::string id;
  std::string issuer;  // exactly as configured
  core::url::Url discovery_url;
  std::string client_id;
  std::optional<std::string> client_secret;
  std::string redirect_uri;
  std::string scope;  // the space-separated scope text
  std::uint64_t clock_skew_secs = 60;
  ClaimMapping claims;  // provider id, subject, display-name and groups claims
  std::vector<GroupGrantRule> group_mapping;
  std::shared_ptr<const ExternalIdentityStore> store;
  std::shared_ptr<const oidc::OidcHttpClient> http;
  std::shared_ptr<ProviderMetadataCache> metadata = std::make_shared<ProviderMetadataCache>();
};

}  // namespace didiz::identity::oidc_login
