#pragma once
// build_serving_state: from the resolved configuration and the ecosystem
// registry to the one serving state of the process, and the router the serve
// loop answers with.
//
// The build runs synchronously on the calling thread before anything serves
// (a coroutine caller runs it on the blocking pool). In order: it validates
// the auth and blob configuration, reads the token-signing key, creates the
// data directory, opens and migrates the metadata store, repairs abandoned
// quota reservations and settles the writer role, configures the blob
// storage, loads the netrc table, builds the upstream credential sources,
// checks and assembles the serving indexes (their access tokens become the
// core's index tokens), persists the configured repositories on a writable
// node, compiles each index's ecosystem settings, builds the webhook targets,
// loads or creates the session key, assembles the state (route trie, usage
// metrics, password worker, webhook runtime, API description) and runs the
// install sequence while the serving core is still unshared (configuration
// flags, drivers, session sealer, token realm, the ecosystems' authentication
// extensions, sign-in providers, the job host and the digest revocation
// writers, whose gate the store's checkpoint installs reset too). The
// first failing step ends the build with its context phrase over its cause;
// what was built is released in reverse order, what was written to disk
// stays.
//
// Thread-safety: build_serving_state shares nothing while it runs. The
// returned ServingState is shared read-only afterwards (its members are
// internally synchronised handles).

#include <boost/asio/any_io_executor.hpp>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/credential_sources.hpp"
#include "app/ecosystem_registry.hpp"
#include "app/serving_indexes.hpp"
#include "config/resolve/resolved_config.hpp"
#include "config/resolve/webhook_targets.hpp"
#include "core/async/blocking_pool.hpp"
#include "core/error.hpp"
#include "driver/state/app_state.hpp"
#include "driver/users/local_authentication.hpp"
#include "events/usage/metrics.hpp"
#include "http/router_assembly.hpp"
#include "search/engine_open.hpp"
#include "storage/blob/storage.hpp"
#include "storage/meta/store.hpp"
#include "upstream/routes.hpp"

namespace didiz::app {

// The API description of the state: the search operation, each registered
// adapter's operations and the security schemes, as JSON.
std::string serving_api_description(const EcosystemRegistry& registry, const std::vector<ServingIndex>& indexes);

// The file holding the session key material of a node without a signing key.
inline constexpr std::string_view kSessionKeyFileName = "session-key";
// The search index directory under the data directory.
inline constexpr std::string_view kSearchDirName = "search-v1";

// The serving state and the stores and services behind it.
struct ServingState {
  std::shared_ptr<const driver::state::AppState> state;
  storage::meta::MetaStore meta;
  storage::blob::BlobStorage blobs;
  std::shared_ptr<events::usage::UsageMetrics> usage;
  std::shared_ptr<const driver::users::LocalAuthentication> local_auth;
  bool read_only = false;
  std::filesystem::path search_dir;
  // One credential source per (index, upstream entry).
  CredentialSources credentials;
  // The checked and assembled configured indexes, configuration order.
  std::vector<ServingIndex> serving_indexes;
  // The webhook targets of the configured indexes, their secrets read.
  std::vector<config::resolve::WebhookTarget> webhook_targets;
  // The blocking pool the build was given (asset files, password worker).
  std::shared_ptr<core::async::BlockingPool> pool;
  // The full-text search index under `search_dir`, opened (and emptied after
  // an interrupted rebuild or a schema change) by the build.
  std::shared_ptr<search::SearchEngine> search;
  // The client set of each upstream-backed index by index name: its entries
  // in configuration order (primary, then fallbacks), each with its clients,
  // and its pins; each URL client's health cell is the one the core's
  // upstream report reads. Built only when the build is given the runtime
  // (`io`); the routes are checked either way.
  std::map<std::string, std::shared_ptr<const upstream::UpstreamRoutes>, std::less<>> upstream_clients;
};

// Test seams of the build; the program passes none.
struct BuildHooks {
  // Called with the assembled state just before the install sequence.
  std::function<void(driver::state::AppState&)> before_install;
  // Called after each quota repair pass with the number it released.
  std::function<void(std::uint64_t)> on_quota_pass;
};

// Builds the serving state; answers it or the first step's error. `pool` runs
// the blob store's and the password worker's blocking work and must outlive
// the answer. `io` is the runtime the webhook deliveries and the upstream
// clients run on; without it no upstream client is built and the webhook
// runtime has no client (a node that never delivers or fetches).
core::Result<ServingState> build_serving_state(const config::resolve::ResolvedConfig& config,
                                               const EcosystemRegistry& registry,
                                               std::shared_ptr<core::async::BlockingPool> pool,
                                               const BuildHooks& hooks = {},
                                               std::optional<boost::asio::any_io_executor> io = std::nullopt);

// The session key material: a copy of the signing key when one is given;
// none under an availability mode; otherwise the text of `session-key` in the
// data directory, created on first use as 43 unpadded base64url characters of
// 32 random bytes (owner-only, exclusive, synced with its directory).
core::Result<std::optional<std::string>> load_or_create_session_key(const config::resolve::ResolvedConfig& config,
                                                                    const std::optional<std::string>& signing_key);

// The services the router needs beyond the state, filled from what the build
// made: the local credential check over the core's password worker. (The
// rate limiter and the upstream admission are the serving core's.)
http::RouterServices router_services(const ServingState& serving, const config::resolve::ResolvedConfig& config,
                                     std::string version);

// The complete router over the serving state, with the web interface's
// client files under "/pkg" (see web_router.hpp).
http::HttpRouter build_serving_router(const ServingState& serving, http::RouterServices services);

}  // namespace didiz::app
