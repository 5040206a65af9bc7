#pragma once
// AppState: the application state of a serving node.
//
// The composition root builds one AppState, lets the ecosystem adapters and
// the sign-in services install themselves into it, and then shares it with
// every handler, background task and web loader for the life of the server.
// It has two layers: the outer registries of ecosystem services (the
// eighteen registrar maps, drivers, prefix routes, route contributors and the
// other keyed registries), filled while installing and read-only afterwards;
// and the inner ServingCore, which drivers and tasks keep a reference to.
//
// Install steps need the core unshared: exactly one strong reference (the
// state's) and no weak one. Otherwise a step changes nothing, releases what it
// was given (a token realm's key is wiped) and fails with "serving state is
// already shared"; the caller wraps that with the step's context text.
//
// There is one AppState type: later work adds members here.
//
// Thread-safety: install steps run on one thread before the state is shared.
// Afterwards the lookups are safe from any thread.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "driver/digest_revocation_put.hpp"
#include "driver/jobs/job_host.hpp"
#include "driver/rate_limit/rate_limit_class.hpp"
#include "driver/retention/permits.hpp"
#include "driver/state/counted_handle.hpp"
#include "driver/state/index_reports.hpp"
#include "driver/state/serving_core.hpp"
#include "index/ecosystem_registry.hpp"
#include "index/ecosystem_services.hpp"

namespace didiz::driver::state {

// The error kind and text of an install step on a shared core.
inline constexpr std::string_view kStateSharedKind = "driver.state_shared";
inline constexpr std::string_view kStateSharedText = "serving state is already shared";

// The service kinds and tables live with the ecosystem registry.
using index::EcosystemService;
using index::kServiceKindCount;
using index::ServiceKind;
using index::ServiceMap;

// Tells whether an Authorization header value is a credential of the kind an
// ecosystem's indexes accept (kind kCredentialChecks).
class CredentialCheck : public EcosystemService {
 public:
  virtual bool accepts(std::string_view authorization) const = 0;
};

// The registrar ecosystem activation fills; its maps become the first
// eighteen registries of AppState.
using index::ServiceRegistrar;

// An ecosystem driver reached through index routes.
class EcosystemDriver {
 public:
  virtual ~EcosystemDriver() = default;
  virtual std::string_view ecosystem() const = 0;
  // The class of a request for `path` served by this driver.
  virtual rate_limit::RateLimitClass classify(std::string_view method, std::string_view path) const = 0;
  // The blob digests (64 lowercase hex) that this ecosystem's records in
  // `contents` reference, for a checkpoint about to be published; none for
  // an ecosystem that stores no blob references.
  virtual core::Result<std::set<std::string>> checkpoint_references(
      const storage::meta::CheckpointContents& contents) const {
    return std::set<std::string>();
  }
};

// A driver that also owns fixed route prefixes ("/v2/").
class PrefixDriver : public EcosystemDriver {
 public:
  virtual std::vector<std::string> prefixes() const = 0;
};

// A registered driver: index-routed, or owning prefixes too.
class RouteTarget {
 public:
  static RouteTarget driver(std::shared_ptr<EcosystemDriver> d) { return RouteTarget(std::move(d), nullptr); }
  static RouteTarget prefix_driver(std::shared_ptr<PrefixDriver> d) {
    auto base = std::static_pointer_cast<EcosystemDriver>(d);
    return RouteTarget(std::move(base), std::move(d));
  }
  bool is_prefix_driver() const { return prefix_ != nullptr; }
  const std::shared_ptr<EcosystemDriver>& as_driver() const { return driver_; }
  const std::shared_ptr<PrefixDriver>& as_prefix_driver() const { return prefix_; }

 private:
  RouteTarget(std::shared_ptr<EcosystemDriver> d, std::shared_ptr<PrefixDriver> p)
      : driver_(std::move(d)), prefix_(std::move(p)) {}
  std::shared_ptr<EcosystemDriver> driver_;
  std::shared_ptr<PrefixDriver> prefix_;
};

// Produces extra HTTP routes; ecosystems add these while installing.
class RouteContributor {
 public:
  virtual ~RouteContributor() = default;
};

class AppState;

// Exclusive access for the ecosystems' authentication extensions.
struct AuthenticationInstallContext {
  ServingCore& core;
  std::vector<std::shared_ptr<RouteContributor>>& route_contributors;
};

// Exclusive access for installing the ecosystems' runtime services.
class LocalRuntimeInstallContext {
 public:
  explicit LocalRuntimeInstallContext(AppState& state) : state_(&state) {}
  ServingCore& core();
  AppState& state() { return *state_; }
  // Registers `target` under its driver's ecosystem name: drops that
  // ecosystem's earlier prefix routes, adds the new target's prefixes in
  // order, and replaces the earlier target.
  void register_route_provider(RouteTarget target);
  void add_route_contributor(std::shared_ptr<RouteContributor> contributor);
  // Registers a replica view under `name`, replacing an earlier one. Views
  // are refreshed only on a replica, by the distributed layer.
  void register_replica_view(std::string name, std::shared_ptr<const ReplicaView> view);

 private:
  AppState* state_;
};

class AppState {
 public:
  explicit AppState(ServingCore core) : core_(CountedHandle<ServingCore>::make(std::move(core))) {}
  AppState(std::vector<std::string> ecosystems, ServiceRegistrar registrar, ServingCore core)
      : ecosystems_(std::move(ecosystems)),
        registrar_(std::move(registrar)),
        core_(CountedHandle<ServingCore>::make(std::move(core))) {}

  // ---- install steps (REQUIRES: not yet shared) ----
  core::Status configure_read_only(bool read_only);
  core::Status configure_tls_termination(bool terminated);
  core::Status configure_read_only_retry(std::optional<std::chrono::nanoseconds> retry);
  // Replaces the grant verifier (the previous key is wiped).
  core::Status install_token_realm(identity::TokenRealm realm, std::uint64_t setting);
  core::Status install_session_sealer(identity::SessionSealer sealer);
  // Installs the distributed layer's context (replacing an earlier one).
  core::Status install_distributed_context(std::shared_ptr<const DistributedContext> context);
  // Replace the sign-in providers.
  core::Status install_ldap_login_providers(std::vector<std::shared_ptr<const login::LdapLoginProvider>> providers);
  core::Status install_oidc_login_providers(identity::oidc_login::OidcProviders providers);
  core::Result<AuthenticationInstallContext> authentication_install_context();
  core::Result<LocalRuntimeInstallContext> local_runtime_install_context();
  void set_api_description(std::string json) { api_description_ = std::make_shared<const std::string>(std::move(json)); }
  // Keeps `discovery` as the discovery service of `ecosystem`, replacing an
  // earlier one; a null `discovery` is ignored.
  void install_discovery(std::string ecosystem, std::shared_ptr<const index::EcosystemDiscovery> discovery) {
    if (discovery) discoveries_.insert_or_assign(std::move(ecosystem), std::move(discovery));
  }
  void install_revocation_writers(RevocationWriters writers) {
    revocation_writers_ = std::make_shared<const RevocationWriters>(std::move(writers));
  }
  // The installed writers; null before the install.
  const std::shared_ptr<const RevocationWriters>& revocation_writers() const { return revocation_writers_; }
  // What a replica's apply observer resets when revocations change under it:
  // the installed gate and per-digest cache; empty hooks before the install.
  ReplicaRevocationHooks replica_revocation_hooks() const;

  // ---- digest revocations (driver/digest_revocation_put.hpp) ----
  // Creates, retries or reopens a digest's revocation under the revocation
  // gate's lock, at the core's clock. Without installed writers or a store it
  // fails with a driver precondition error.
  boost::asio::awaitable<storage::meta::RevocationPutResult<storage::meta::DigestRevocationPutOutcome>>
  put_digest_revocation(const std::string& digest, const std::string& reason, const std::string& actor) const;
  // Lifts a digest's active revocation under the same lock, at the core's
  // clock; the same precondition failure without installed writers.
  boost::asio::awaitable<storage::meta::MetaResult<storage::meta::DigestRevocationLiftOutcome>>
  lift_digest_revocation(const std::string& digest, const std::string& actor) const;

  // ---- jobs and retention ----
  // The job host the scheduler and the job-cancellation endpoint share (its
  // running-job registry); none until the composition root installs one.
  void install_job_host(std::shared_ptr<jobs::JobHost> host) { job_host_ = std::move(host); }
  const std::shared_ptr<jobs::JobHost>& job_host() const { return job_host_; }
  // At most two retention plans or exports per repository at once.
  const std::shared_ptr<retention::RetentionPermits>& retention_permits() const { return retention_permits_; }

  // ---- sharing ----
  const CountedHandle<ServingCore>& core() const { return core_; }
  CountedHandle<ServingCore> share_core() const { return core_; }
  WeakHandle<ServingCore> weak_core() const { return core_.downgrade(); }

  // ---- lookups ----
  const std::vector<std::string>& ecosystems() const { return ecosystems_; }
  const ServiceMap& services(ServiceKind kind) const { return registrar_.map(kind); }
  // The driver of a `Driver` target; none for a prefix driver or an unknown name.
  std::shared_ptr<EcosystemDriver> driver_for_route(std::string_view ecosystem) const;
  std::optional<RouteTarget> route_target(std::string_view ecosystem) const;
  // Every registered driver under its ecosystem name, in name order.
  const std::map<std::string, RouteTarget, std::less<>>& route_targets() const { return drivers_; }
  const std::vector<std::pair<std::string, std::shared_ptr<EcosystemDriver>>>& prefix_routes() const {
    return prefix_routes_;
  }
  const std::vector<std::shared_ptr<RouteContributor>>& route_contributors() const { return route_contributors_; }
  std::shared_ptr<const std::string> api_description() const { return api_description_; }
  const std::map<std::string, std::shared_ptr<const ReplicaView>, std::less<>>& replica_views() const {
    return replica_views_;
  }
  // The discovery service installed for `ecosystem`, or null.
  std::shared_ptr<const index::EcosystemDiscovery> discovery_for_ecosystem(std::string_view ecosystem) const {
    const auto it = discoveries_.find(ecosystem);
    return it == discoveries_.end() ? nullptr : it->second;
  }
  // The driver serving `path` and how it was found: a fixed prefix route (in
  // registration order; the prefix ends at the path's end, at a '/' of the
  // path, or with '/'), else the index route the path names. None when
  // nothing matches or no driver serves the index's ecosystem.
  struct PathDriver {
    std::shared_ptr<EcosystemDriver> driver;
    std::optional<std::size_t> index;  // none for a prefix route
  };
  std::optional<PathDriver> driver_for_path(std::string_view path) const;
  // True at the first credential check that accepts `authorization`.
  bool credentials_match_any_index(std::string_view authorization) const;
  // Each configured index's report from its ecosystem's provider (at most
  // `limit` recent writes each): indexes of ecosystems without a provider are
  // absent; an index its provider leaves out is kInvalidData; a provider's
  // failure gives each of its indexes the failure's class. Blocks on the
  // providers' reads.
  IndexReports collect_index_reports(std::size_t limit) const;
  // The authority's current epoch; 0 without the distributed layer (see
  // ServingCore::authority_epoch).
  boost::asio::awaitable<std::uint64_t> authority_epoch(std::string authority) const {
    return core_->authority_epoch(std::move(authority));
  }

 private:
  friend class LocalRuntimeInstallContext;
  // The core for an install step, or the "already shared" failure.
  core::Result<ServingCore*> exclusive_core();

  std::vector<std::string> ecosystems_;
  ServiceRegistrar registrar_;
  std::vector<std::pair<std::string, std::shared_ptr<EcosystemDriver>>> prefix_routes_;
  std::vector<std::shared_ptr<RouteContributor>> route_contributors_;
  CountedHandle<ServingCore> core_;
  std::map<std::string, RouteTarget, std::less<>> drivers_;
  std::shared_ptr<const std::string> api_description_;
  std::map<std::string, std::shared_ptr<const ReplicaView>, std::less<>> replica_views_;
  std::shared_ptr<jobs::JobHost> job_host_;
  std::shared_ptr<retention::RetentionPermits> retention_permits_ = retention::RetentionPermits::make();
  std::map<std::string, std::shared_ptr<const index::EcosystemDiscovery>, std::less<>> discoveries_;
  std::shared_ptr<const RevocationWriters> revocation_writers_;
};

}  // namespace didiz::driver::state
