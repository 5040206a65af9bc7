#pragma once
// ServingCore: the inner state of a serving node that ecosystem drivers,
// background tasks and handlers keep a reference to.
//
// It is built unshared, filled by the install steps of AppState, and then
// shared through CountedHandle; after that only its internally synchronised
// members change. Members are added by the issues that need them; there is
// one ServingCore type.
//
// TokenRealmHolder keeps the grant-token signing key and wipes it when the
// realm is released or replaced: identity::TokenRealm itself keeps its key in
// a plain string.
//
// Thread-safety: see AppState.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/resolve/resolved_config.hpp"
#include "driver/discovery/upstream_health.hpp"
#include "identity/acl.hpp"
#include "index/route_trie.hpp"
#include "identity/grant_token.hpp"
#include "identity/oidc_login/flow.hpp"
#include "identity/session.hpp"
#include "storage/meta/store.hpp"

namespace didiz::driver::login {
struct LdapLoginProvider;
}  // namespace didiz::driver::login

namespace didiz::driver::state {

// The index route trie lives with the index registry.
using index::RouteMatch;
using index::RouteTrie;

// The token realm of the deployment, wiped from memory when released.
class TokenRealmHolder {
 public:
  explicit TokenRealmHolder(identity::TokenRealm realm) : realm_(std::move(realm)) {}
  TokenRealmHolder(const TokenRealmHolder&) = delete;
  TokenRealmHolder& operator=(const TokenRealmHolder&) = delete;
  ~TokenRealmHolder();

  const identity::TokenRealm& realm() const { return realm_; }

 private:
  identity::TokenRealm realm_;
};

// Overwrites the key bytes of `realm` in place.
void wipe_token_realm(identity::TokenRealm& realm);

// The session sealer's keys, wiped from memory when released.
class SessionSealerHolder {
 public:
  explicit SessionSealerHolder(identity::SessionSealer sealer) : sealer_(sealer) {}
  SessionSealerHolder(const SessionSealerHolder&) = delete;
  SessionSealerHolder& operator=(const SessionSealerHolder&) = delete;
  ~SessionSealerHolder();
  const identity::SessionSealer& sealer() const { return sealer_; }

 private:
  identity::SessionSealer sealer_;
};

struct ServingCore {
  std::optional<storage::meta::MetaStore> meta;
  std::vector<config::resolve::ResolvedIndex> indexes;  // configuration order
  RouteTrie index_routes;                               // RouteTrie::build(indexes)
  // Each index's configured tokens with their secrets read, by index name.
  std::map<std::string, std::vector<identity::ConfiguredToken>, std::less<>> index_tokens;
  std::unique_ptr<TokenRealmHolder> grant_verifier;
  std::uint64_t grant_verifier_setting = 0;
  std::shared_ptr<const SessionSealerHolder> session_sealer;
  // The upstreams of each upstream-backed index with their health cells, by
  // index name; the ecosystems' runtimes fill it. Empty: every index shows
  // its configured upstream state (discovery::summarize_upstream_health).
  std::map<std::string, std::vector<discovery::UpstreamHealthEntry>, std::less<>> upstream_health;
  bool read_only = false;
  bool tls_terminated = false;
  std::optional<std::chrono::nanoseconds> read_only_retry;
  // Whole Unix seconds.
  std::function<std::int64_t()> clock;
  // ---- browser sign-in ----
  // The configured OpenID sign-in providers by ID (exact bytes); empty when none.
  identity::oidc_login::OidcProviders oidc_login_providers;
  // The configured LDAP sign-in providers, in configuration order.
  std::vector<std::shared_ptr<const login::LdapLoginProvider>> ldap_login_providers;

  std::int64_t now_unix() const;
};

}  // namespace didiz::driver::state
