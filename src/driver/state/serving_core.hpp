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

#include <atomic>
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
#include "driver/rate_limit/rate_limiter.hpp"
#include "driver/rate_limit/upstream_admission.hpp"
#include "driver/state/distributed.hpp"
#include "driver/state/metric_sources.hpp"
#include "driver/state/replica_view.hpp"
#include "driver/users/local_authentication.hpp"
#include "identity/acl.hpp"
#include "index/route_trie.hpp"
#include "index/serving_state.hpp"
#include "identity/grant_token.hpp"
#include "identity/oidc_login/flow.hpp"
#include "identity/session.hpp"
#include "storage/meta/store.hpp"

namespace didiz::driver::login {
struct LdapLoginProvider;
}  // namespace didiz::driver::login
namespace didiz::events::webhook {
class WebhookRuntime;
}  // namespace didiz::events::webhook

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

// The system clock in whole Unix seconds.
std::int64_t system_now_unix();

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

  // ---- request services ----
  // The hosted request rate limiter; its enabled flag decides whether
  // requests are limited, its trusted proxies serve client addresses and HSTS
  // either way. Null only in cores that serve no router.
  std::shared_ptr<const rate_limit::RateLimiter> rate_limiter;
  // Requests the server accepted (the metrics counter).
  std::shared_ptr<std::atomic<std::uint64_t>> accepted_requests = std::make_shared<std::atomic<std::uint64_t>>(0);
  // The per-index upstream fetch gates; null: no gates.
  std::shared_ptr<const rate_limit::UpstreamAdmission> upstream_admission;
  // Local password checks on the bounded password worker; null: every local
  // credential check fails.
  std::shared_ptr<const users::LocalAuthentication> local_authentication;
  // The index registry's page cache, recent-event marks, fetch gates and
  // resource tickets; null: a core without them (every page lookup misses,
  // nothing is stored, no event is recent).
  std::shared_ptr<index::IndexServingState> index_serving;

  // ---- webhooks ----
  // The configured webhook targets, their delivery client and the delivery
  // task's wake-up: adapters call wake() after a commit that queued events.
  // Null in cores built without the serving-state build.
  std::shared_ptr<events::webhook::WebhookRuntime> webhooks;
  // ---- metric sources ----
  std::shared_ptr<const IndexUsageSource> index_usage;  // null: zeros
  std::map<std::string, std::vector<MetricFamilyDescriptor>, std::less<>> ecosystem_metric_families;
  std::shared_ptr<MetricsRendererRegistry> metrics_renderers = std::make_shared<MetricsRendererRegistry>();
  BlobHealthCheck blob_health;  // null: the readiness check has no blob store to test

  // Present only while the distributed layer runs.
  std::shared_ptr<const DistributedContext> distributed;

  // ---- derived state ----
  // The search index as replicas drive it; null: no search index.
  std::shared_ptr<const DerivedSearchState> search;
  // The derived views whose frontiers bound the replica's published frontier.
  std::vector<std::string> derived_view_names{std::string(kSearchViewName)};

  std::int64_t now_unix() const;

  // The authority's current epoch: 0 at once without the distributed layer or
  // its ownership service, else the ownership service's answer.
  boost::asio::awaitable<std::uint64_t> authority_epoch(std::string authority) const;

  // Records the committed placement of `digest` ("sha256:" form) in the
  // metadata store and, under the distributed layer, the verified home
  // placement through its recorder with `first` and `second` unchanged.
  // Never fails: a missing or failing recorder is counted in
  // home_placement_failures and logged. Blocks on store writes.
  void record_home_placement(std::string_view digest, std::uint64_t first, std::uint64_t second) const;

  // ---- the index serving caches (see index::IndexServingState) ----
  std::optional<index::CachedPage> cached_page(const std::string& key) const;
  void insert_page(std::string key, index::CachedPage page) const;
  void mark_recent_event(std::string_view key) const;
  bool has_recent_event(std::string_view key) const;
  // Drops every cached page and mark and every resource ticket.
  void reset_serving_caches() const;
};

}  // namespace didiz::driver::state
