// g++ 12 mistakes Asio's recycled coroutine-frame allocator for a mismatched
// new/delete pair in every coroutine here; the pairing is Asio's own.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "app/serving_state_build.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <limits>
#include <span>
#include <system_error>
#include <utility>
#include <vector>

#include "app/app_error.hpp"
#include "app/cli/cli.hpp"
#include "app/static_assets.hpp"
#include "app/upstream_client_sets.hpp"
#include "app/web_router.hpp"
#include "config/resolve/resolve.hpp"
#include "config/resolve/secret_source.hpp"
#include "core/env/file_system.hpp"
#include "core/text/base64.hpp"
#include "core/try.hpp"
#include "driver/api_doc/doc_builders.hpp"
#include "driver/digest_revocation_put.hpp"
#include "driver/http_services.hpp"
#include "driver/jobs/job_host.hpp"
#include "driver/rate_limit/rate_limiter.hpp"
#include "driver/revocation_gate.hpp"
#include "driver/rate_limit/upstream_admission.hpp"
#include "driver/login/identity_store.hpp"
#include "driver/login/login_providers.hpp"
#include "driver/status/blob_health.hpp"
#include "events/usage/clock.hpp"
#include "events/usage/store.hpp"
#include "events/webhook/runtime.hpp"
#include "net/http_engine.hpp"
#include "http/local_credential_adapter.hpp"
#include "identity/crypto.hpp"
#include "identity/grant_token.hpp"
#include "identity/session.hpp"
#include "index/auth_settings.hpp"
#include "index/route_trie.hpp"
#include "core/invariant.hpp"
#include "index/serving_state.hpp"
#include "storage/meta/records/quota.hpp"
#include "storage/meta/records/repository.hpp"
#include "upstream/netrc.hpp"
#include "storage/meta/schema.hpp"

namespace didiz::app {
namespace {

namespace resolve = config::resolve;
namespace meta = storage::meta;
using config::model::AvailabilityMode;

constexpr std::size_t kSessionKeyMinBytes = 32;
constexpr std::size_t kSessionKeyRandomBytes = 32;

// Wipes a secret copy however the build ends.
struct WipedSecret {
  std::optional<std::string> text;
  ~WipedSecret() {
    if (text) driver::users::wipe_secret(*text);
  }
};

// The configuration's views of the registrations.
resolve::ActivatedEcosystems activated_views(const EcosystemRegistry& registry) {
  resolve::ActivatedEcosystems activated;
  for (const auto* view : registry.config_registrations()) activated.active.push_back(view);
  return activated;
}

// Step 1: the cross-field checks, and the availability modes this build does
// not serve yet.
core::Status validate_configuration(const resolve::ResolvedConfig& config, const EcosystemRegistry& registry) {
  if (config.availability.mode != AvailabilityMode::kNone) {
    return std::unexpected(
        core::Error(fmt::format("availability mode {} is not built yet", resolve::mode_name(config.availability.mode)),
                    std::string(kind_name(AppErrorKind::kNotBuilt)))
            .context("validate configuration"));
  }
  if (auto s = resolve::validate_auth_and_blob_config(config, activated_views(registry)); !s) {
    return std::unexpected(std::move(s.error()).context("validate configuration"));
  }
  return {};
}

// Creates `dir` and its parents; a failure reads "create <what> <dir>".
core::Status make_directory(const std::filesystem::path& dir, std::string_view what) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    return std::unexpected(core::Error(ec.message(), "io").context(fmt::format("create {} {}", what, dir.string())));
  }
  return {};
}

core::Result<meta::MetaStore> open_metadata(const std::filesystem::path& data_dir, const EcosystemRegistry&) {
  const std::filesystem::path path = data_dir / meta::kMetadataFileName;
  auto store = meta::MetaStore::open(path);
  if (!store) {
    return std::unexpected(store.error().to_error().context(fmt::format("open metadata store {}", path.string())));
  }
  // The registered ecosystems carry no metadata migrations of their own yet;
  // theirs join this list as the adapters add them.
  const meta::MigrationList migrations;
  DIDIZ_TRY_VOID(meta::migrate_metadata_schema(*store, migrations));
  return std::move(*store);
}

// Step 6 on a writable node: every abandoned reservation qualifies, released
// in passes of at most 128 until none is left over.
core::Status repair_quota(const meta::MetaStore& store, const BuildHooks& hooks) {
  for (;;) {
    auto outcome = meta::repair_abandoned_quota_reservations(store, std::numeric_limits<std::int64_t>::max(),
                                                             meta::kQuotaRepairBatch);
    if (!outcome) return std::unexpected(outcome.error().to_error().context("repair abandoned quota reservations"));
    if (hooks.on_quota_pass) hooks.on_quota_pass(outcome->released);
    if (outcome->remaining == 0) return {};
  }
}

core::Status claim_writer(const resolve::ResolvedConfig& config, const meta::MetaStore& store) {
  if (config.availability.mode == AvailabilityMode::kNone || !config.writer_identity) return {};
  if (auto claimed = store.claim_writer(*config.writer_identity); !claimed) {
    return std::unexpected(
        claimed.error().to_error().context(fmt::format("claim writer identity {}", *config.writer_identity)));
  }
  return {};
}

core::Result<storage::blob::BlobStorage> configure_blobs(const resolve::ResolvedConfig& config,
                                                         std::shared_ptr<core::async::BlockingPool> pool) {
  storage::blob::BlobStorageSettings settings(config.data_dir);
  if (const auto* s3 = std::get_if<resolve::S3Config>(&config.blob)) {
    settings.backend = storage::blob::BlobBackendKind::S3;
    settings.s3 = *s3;
  }
  auto storage = DIDIZ_TRY(storage::blob::BlobStorage::configure(settings, std::move(pool)));
  // The filesystem store's root is made here, once, beside the data directory:
  // afterwards a missing root means the volume went away, which blob health
  // reports instead of quietly recreating it.
  if (!storage.backend().is_s3()) {
    DIDIZ_TRY_VOID(make_directory(storage.backend().staging()->root(), "blob directory"));
  }
  return storage;
}

core::Result<std::string> create_session_key_file(const std::filesystem::path& path, core::env::UniqueFd fd) {
  std::array<std::uint8_t, kSessionKeyRandomBytes> raw{};
  identity::crypto::random_bytes(raw, "the platform CSPRNG is available");
  std::string text =
      core::text::base64url_encode(std::string_view(reinterpret_cast<const char*>(raw.data()), raw.size()));
  OPENSSL_cleanse(raw.data(), raw.size());
  auto written = core::env::write_all(fd.get(), text);
  if (written) written = core::env::sync_file(fd.get());
  // The name must survive a crash too, or the next start seals with a new key.
  if (written) written = core::env::sync_directory(path.parent_path());
  if (!written) {
    driver::users::wipe_secret(text);
    return std::unexpected(written.error().to_error().context("write the session key"));
  }
  return text;
}

core::Result<std::string> read_session_key_file(const std::filesystem::path& path) {
  auto text = resolve::read_secret_source(resolve::FileSecret{path});
  if (!text) return std::unexpected(std::move(text.error()).context("read the session key"));
  if (text->size() < kSessionKeyMinBytes) {
    driver::users::wipe_secret(*text);
    return core::fail(fmt::format("session key {} must contain at least {} bytes; delete it to generate a new one",
                                  path.string(), kSessionKeyMinBytes),
                      "app.session_key_short");
  }
  return std::move(*text);
}

core::Result<std::optional<upstream::Netrc>> load_netrc(const resolve::ResolvedConfig& config) {
  if (!config.netrc) return std::optional<upstream::Netrc>();
  auto netrc = upstream::load_netrc_file(*config.netrc);
  if (!netrc) return std::unexpected(netrc.error().to_error().context("load upstream netrc"));
  return std::optional<upstream::Netrc>(std::move(*netrc));
}

// Every configured index is a repository too: records are created or brought
// back to the configuration, all in one transaction.
core::Status persist_configured_repositories(const meta::MetaStore& store,
                                             std::span<const resolve::ResolvedIndex> indexes) {
  std::vector<meta::NewRepository> desired;
  std::string routes;
  for (const auto& index : indexes) {
    desired.push_back(meta::NewRepository{index.route, index.name, index.ecosystem, core::codec::Value::object()});
    if (!routes.empty()) routes += ", ";
    routes += index.route;
  }
  if (auto synced = meta::sync_configured_repositories(store, desired); !synced) {
    const auto& error = synced.error();
    core::Error cause = error.store_error() ? error.store_error()->to_error() : core::Error(error.text(), "app.repository");
    return std::unexpected(std::move(cause).context(fmt::format("persist configured repositories [{}]", routes)));
  }
  return {};
}

// Hands each index's own settings table to its ecosystem adapter.
core::Status compile_index_ecosystem_settings(std::span<const resolve::ResolvedIndex> indexes,
                                              const EcosystemRegistry& registry) {
  for (const auto& index : indexes) {
    const std::string context = fmt::format("compile ecosystem settings for {}", index.name);
    auto registration = index::find_ecosystem_registration(registry.registrations(), index.ecosystem);
    if (!registration) return std::unexpected(std::move(registration.error()).context(context));
    const auto& view = (*registration)->index_settings;
    if (!view) continue;
    if (auto compiled = view->compile_index_settings(index); !compiled) {
      return std::unexpected(std::move(compiled.error()).context(context));
    }
  }
  return {};
}

// The access rules of the serving indexes, as the index token checks read them.
std::map<std::string, std::vector<identity::ConfiguredToken>, std::less<>> index_tokens(
    const std::vector<ServingIndex>& indexes) {
  std::map<std::string, std::vector<identity::ConfiguredToken>, std::less<>> tokens;
  for (const auto& index : indexes) tokens.insert_or_assign(index.name, index.access_rules);
  return tokens;
}

// The per-index upstream concurrency of the upstream-backed indexes (0: not
// limited); a later index of the same name wins.
std::vector<std::pair<std::string, std::uint64_t>> upstream_concurrency(const resolve::ResolvedConfig& config) {
  std::map<std::string, std::uint64_t, std::less<>> configured;
  for (const auto& index : config.indexes) {
    if (index.upstream_concurrency) configured.insert_or_assign(index.name, index.upstream_concurrency->value);
  }
  std::vector<std::pair<std::string, std::uint64_t>> out;
  for (const auto& index : config.indexes) {
    if (!std::holds_alternative<resolve::UpstreamBackedIndex>(index.kind)) continue;
    auto it = configured.find(index.name);
    out.emplace_back(index.name, it == configured.end() ? 0 : it->second);
  }
  return out;
}

bool terminates_tls(const resolve::ResolvedConfig& config) {
  return !std::holds_alternative<resolve::PlainHttp>(config.tls);
}

// The install sequence on the still unshared state; every write to the core
// goes through the state's exclusive-access check.
// What the ecosystems' authentication extensions install into: the build's
// exclusive access to the core and the route contributions.
class BuildAuthInstallContext final : public index::AuthInstallContext {
 public:
  explicit BuildAuthInstallContext(driver::state::AuthenticationInstallContext inner) : inner_(inner) {}
  driver::state::AuthenticationInstallContext& inner() { return inner_; }

 private:
  driver::state::AuthenticationInstallContext inner_;
};

// Each registration's activated driver under its ecosystem id (with its
// fixed prefixes when it owns any) and its discovery service.
void install_drivers(driver::state::LocalRuntimeInstallContext& context, const EcosystemRegistry& registry) {
  for (const auto& registration : registry.registrations()) {
    const index::EcosystemId id = registration.id();
    context.state().install_discovery(id, registration.discovery);
    // Only an activated registry holds drivers; a composed one has none yet.
    auto found = registry.drivers().find(id);
    if (found == registry.drivers().end()) continue;
    const std::shared_ptr<index::ProtocolDriverObject>& object = found->second.driver;
    if (auto prefix = std::dynamic_pointer_cast<driver::state::PrefixDriver>(object)) {
      context.register_route_provider(driver::state::RouteTarget::prefix_driver(std::move(prefix)));
    } else if (auto plain = std::dynamic_pointer_cast<driver::state::EcosystemDriver>(object)) {
      context.register_route_provider(driver::state::RouteTarget::driver(std::move(plain)));
    }
    // A protocol driver that is no HTTP driver serves no routes.
  }
}

core::Status install_serving_services(driver::state::AppState& state, const resolve::ResolvedConfig& config,
                                      const std::optional<std::string>& signing_key,
                                      const std::optional<std::string>& session_key, bool read_only,
                                      const EcosystemRegistry& registry) {
  if (auto s = state.configure_read_only(read_only); !s)
    return std::unexpected(std::move(s.error()).context("configure read-only state"));
  if (auto s = state.configure_tls_termination(terminates_tls(config)); !s)
    return std::unexpected(std::move(s.error()).context("configure TLS termination state"));
  // Only a replica announces a retry interval, and replicas are not built yet.
  if (auto s = state.configure_read_only_retry(std::nullopt); !s)
    return std::unexpected(std::move(s.error()).context("configure read-only retry interval"));
  // The registry's service tables were copied into the state when it was
  // assembled. No ecosystem brings a runtime installer yet, so the context
  // serves the drivers; a shared core still fails here.
  auto runtime = state.local_runtime_install_context();
  if (!runtime) return std::unexpected(std::move(runtime.error()).context("create local runtime install context"));
  install_drivers(*runtime, registry);
  if (session_key) {
    if (auto s = state.install_session_sealer(identity::SessionSealer::derive_payload_keys(*session_key)); !s)
      return std::unexpected(std::move(s.error()).context("install session sealer"));
  }
  if (signing_key) {
    auto ttl = static_cast<std::uint64_t>(std::max<std::int64_t>(config.auth.token_ttl_secs, 0));
    if (auto s = state.install_token_realm(identity::build_token_realm(*signing_key), ttl); !s)
      return std::unexpected(std::move(s.error()).context("install token realm"));
  }
  auto auth_context = state.authentication_install_context();
  if (!auth_context) {
    return std::unexpected(std::move(auth_context.error()).context("create authentication install context"));
  }
  BuildAuthInstallContext extensions_context(*auth_context);
  if (auto s = index::install_auth_extensions(registry.registrations(), extensions_context, config.auth.extensions);
      !s) {
    return std::unexpected(std::move(s.error()).context("install ecosystem authentication extensions"));
  }
  // The API description stays the placeholder until the full document is
  // built from the registered adapters.
  return {};
}

// The client set of every upstream-backed index, in index order, over the
// credential sources and TLS material of all its entries; without a runtime
// only the routes and the TLS material are checked. Each entry's health cell
// also goes into the core's upstream report.
core::Result<std::map<std::string, std::shared_ptr<const upstream::UpstreamRoutes>, std::less<>>>
build_upstream_clients(std::span<const resolve::ResolvedIndex> configured, const CredentialSources& credentials,
                       const upstream::UpstreamRuntime* runtime,
                       std::map<std::string, std::vector<driver::discovery::UpstreamHealthEntry>, std::less<>>& health) {
  std::map<std::string, std::shared_ptr<const upstream::UpstreamRoutes>, std::less<>> clients;
  for (const auto& index : configured) {
    if (!std::holds_alternative<resolve::UpstreamBackedIndex>(index.kind)) continue;
    IndexUpstreamClients set = DIDIZ_TRY(build_index_upstream_clients(index, credentials, runtime));
    if (!runtime) continue;
    health[index.name] = std::move(set.health);
    clients.insert_or_assign(index.name, std::move(set.routes));
  }
  return clients;
}

// The job host the scheduler and the job-cancellation endpoint share, and the
// digest revocation writers with their gate, which the store's wholesale
// revocation replacements (checkpoint installs) reset as well.
void install_jobs_and_revocations(driver::state::AppState& state, const meta::MetaStore& store,
                                  const std::shared_ptr<core::async::BlockingPool>& pool) {
  state.install_job_host(std::make_shared<driver::jobs::JobHost>(store, *pool, driver::state::system_now_unix));
  auto gate = std::make_shared<const driver::RevocationGate>(store, *pool);
  driver::RevocationGate::reset_on_revocations_replaced(gate);
  // No search engine takes staleness marks yet.
  state.install_revocation_writers(driver::RevocationWriters{
      std::move(gate), std::make_shared<driver::DigestRevocationCache>(), pool, std::function<void()>()});
}

}  // namespace

std::string serving_api_description(const EcosystemRegistry& registry, const std::vector<ServingIndex>& indexes) {
  // An adapter describes its operations when its registration's document
  // object is also the driver layer's description interface.
  std::vector<std::shared_ptr<const driver::api_doc::EcosystemApiDocs>> adapters;
  for (const auto& registration : registry.registrations()) {
    if (auto docs = std::dynamic_pointer_cast<const driver::api_doc::EcosystemApiDocs>(registration.api_docs))
      adapters.push_back(std::move(docs));
  }
  const bool reads_protected =
      std::any_of(indexes.begin(), indexes.end(), [](const ServingIndex& index) { return !index.anonymous_read; });
  return driver::api_doc::to_json(
      driver::api_doc::build_openapi_document(adapters, reads_protected, std::string(cli::kVersion)));
}

core::Result<std::optional<std::string>> load_or_create_session_key(const resolve::ResolvedConfig& config,
                                                                    const std::optional<std::string>& signing_key) {
  if (signing_key) return signing_key;
  if (config.availability.mode != AvailabilityMode::kNone) return std::optional<std::string>();
  const std::filesystem::path path = config.data_dir / kSessionKeyFileName;
  // Owner-only and exclusive: whoever reads this file can forge sessions.
  auto fd = core::env::open_nofollow(path, O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (fd) return create_session_key_file(path, std::move(*fd));
  if (fd.error().code() == EEXIST) return read_session_key_file(path);
  return std::unexpected(fd.error().to_error().context(fmt::format("create session key {}", path.string())));
}

core::Result<ServingState> build_serving_state(const resolve::ResolvedConfig& config, const EcosystemRegistry& registry,
                                               std::shared_ptr<core::async::BlockingPool> pool,
                                               const BuildHooks& hooks, std::optional<boost::asio::any_io_executor> io) {
  DIDIZ_TRY_VOID(validate_configuration(config, registry));
  WipedSecret signing_key{DIDIZ_TRY(resolve::read_signing_key(config))};
  DIDIZ_TRY_VOID(make_directory(config.data_dir, "data directory"));
  meta::MetaStore store = DIDIZ_TRY(open_metadata(config.data_dir, registry));

  // A replica needs the distributed layer, refused in the first step, so the
  // read-only node here is one the configuration marks read-only.
  const bool read_only = config.read_only;
  if (!read_only) {
    DIDIZ_TRY_VOID(repair_quota(store, hooks));
    DIDIZ_TRY_VOID(claim_writer(config, store));
  }
  storage::blob::BlobStorage blobs = DIDIZ_TRY(configure_blobs(config, pool));

  // The index view is the configuration's list: only a replica, which is not
  // built yet, narrows it.
  const std::span<const resolve::ResolvedIndex> index_view(config.indexes);
  const std::optional<upstream::Netrc> netrc = DIDIZ_TRY(load_netrc(config));
  CredentialSources credentials =
      DIDIZ_TRY(build_credential_sources(index_view, netrc ? &*netrc : nullptr, pool));
  // Upstream clients are checked (routes, TLS material) on every node and
  // built only with a runtime to run them on.
  const auto resolver = std::make_shared<upstream::SystemResolver>(pool);
  std::optional<upstream::UpstreamRuntime> upstream_runtime;
  if (io) upstream_runtime.emplace(upstream::UpstreamRuntime{*io, resolver});
  std::map<std::string, std::vector<driver::discovery::UpstreamHealthEntry>, std::less<>> upstream_health;
  auto upstream_clients = DIDIZ_TRY(build_upstream_clients(
      index_view, credentials, upstream_runtime ? &*upstream_runtime : nullptr, upstream_health));
  std::vector<ServingIndex> serving_indexes = DIDIZ_TRY(
      resolve_serving_indexes(index_view, config.auth, config.offline || read_only, credentials, registry));
  if (!read_only) DIDIZ_TRY_VOID(persist_configured_repositories(store, index_view));
  DIDIZ_TRY_VOID(compile_index_ecosystem_settings(index_view, registry));
  std::vector<resolve::WebhookTarget> webhook_targets =
      DIDIZ_TRY(resolve::build_webhook_targets(index_view, activated_views(registry)));

  WipedSecret session_key{DIDIZ_TRY(load_or_create_session_key(config, signing_key.text))};

  // Sign-in providers, LDAP first; nothing contacts a provider yet.
  driver::login::LoginProviderServices login_services;
  login_services.resolver = resolver;
  login_services.store = std::make_shared<const driver::login::MetaExternalIdentityStore>(meta::AsyncMetaStore(store, *pool));
  auto ldap_providers = DIDIZ_TRY(driver::login::build_ldap_login_providers(config.auth.ldap_providers, login_services));
  auto oidc_providers = DIDIZ_TRY(driver::login::build_oidc_login_providers(config.auth.oidc_providers, login_services));

  // Assembly. The search index opens first: nothing after it can fail.
  const std::filesystem::path search_dir = config.data_dir / kSearchDirName;
  auto search = search::SearchEngine::open(search_dir);
  if (!search) {
    return std::unexpected(search.error().to_error().context(fmt::format("open search index {}", search_dir.string())));
  }
  auto local_auth = std::make_shared<const driver::users::LocalAuthentication>(
      meta::AsyncMetaStore(store, *pool), *pool);
  driver::state::ServingCore core;
  core.meta = store;
  core.indexes = config.indexes;
  core.index_routes = index::RouteTrie::build(config.indexes);
  core.index_tokens = index_tokens(serving_indexes);
  core.rate_limiter = std::make_shared<const driver::rate_limit::RateLimiter>(
      driver::rate_limit::RateLimiter::options_from(config.rate_limit));
  core.upstream_admission = std::make_shared<const driver::rate_limit::UpstreamAdmission>(
      driver::rate_limit::UpstreamAdmission::build(upstream_concurrency(config),
                                                   driver::rate_limit::UpstreamAdmission::make_process_pool()));
  core.local_authentication = local_auth;
  core.index_serving = std::make_shared<index::IndexServingState>(
      config.hot_cache_bytes, config.cache_ttl_secs, driver::state::system_now_unix);
  core.blob_health = [blobs]() { return driver::status::blob_health(blobs); };
  core.upstream_health = std::move(upstream_health);
  core.webhooks = std::make_shared<events::webhook::WebhookRuntime>(
      webhook_targets,
      io && !webhook_targets.empty() ? net::HttpEngine::create(*io) : std::shared_ptr<net::HttpEngine>());
  std::vector<std::string> ecosystem_ids;
  for (const auto& registration : registry.registrations()) ecosystem_ids.push_back(registration.id());
  auto state = std::make_unique<driver::state::AppState>(std::move(ecosystem_ids),
                                                         registry.services().registrar, std::move(core));
  state->set_api_description(serving_api_description(registry, serving_indexes));
  auto usage = events::usage::start_usage_metrics(events::usage::meta_usage_store(store.downgrade()),
                                                  events::usage::AggregatorOptions{config.usage_retention_days},
                                                  events::system_usage_clock());

  if (hooks.before_install) hooks.before_install(*state);
  DIDIZ_TRY_VOID(install_serving_services(*state, config, signing_key.text, session_key.text, read_only, registry));
  if (auto s = state->install_ldap_login_providers(std::move(ldap_providers)); !s)
    return std::unexpected(std::move(s.error()).context("install LDAP login services"));
  if (auto s = state->install_oidc_login_providers(std::move(oidc_providers)); !s)
    return std::unexpected(std::move(s.error()).context("install OIDC login services"));
  install_jobs_and_revocations(*state, store, pool);

  return ServingState{std::shared_ptr<const driver::state::AppState>(std::move(state)),
                      std::move(store),
                      std::move(blobs),
                      std::move(usage),
                      std::move(local_auth),
                      read_only,
                      search_dir,
                      std::move(credentials),
                      std::move(serving_indexes),
                      std::move(webhook_targets),
                      pool,
                      std::make_shared<search::SearchEngine>(std::move(*search)),
                      std::move(upstream_clients)};
}

http::RouterServices router_services(const ServingState& serving, const resolve::ResolvedConfig&,
                                     std::string version) {
  http::RouterServices services;
  const auto& auth = serving.state->core()->local_authentication;
  services.local_credentials = http::local_credential_check(auth);
  services.version = std::move(version);
  return services;
}

http::HttpRouter build_serving_router(const ServingState& serving, http::RouterServices services) {
  // No availability mode is built yet, so there are no peer routes to merge.
  auto domain = driver::HttpDomainServices::from_state(
      *serving.state, driver::DomainServiceStores{serving.blobs, serving.usage, serving.pool});
  return web_router(serving.state, std::move(services), std::move(domain), core::http::Router{}, serving.pool,
                    std::filesystem::path(kWebSiteRoot));
}

}  // namespace didiz::app
