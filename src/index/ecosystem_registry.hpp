#pragma once
// The ecosystem registry: where the ecosystem adapters (the Python package
// index and the container registry) become known to the rest of the system.
//
// Each adapter hands one EcosystemRegistration record. EcosystemRegistry::
// create() refuses colliding records (ids, priorities, owned `auth` keys,
// absolute path prefixes, operator job command names) and keeps them sorted
// by priority. activate() builds a registry of the selected records and asks
// each, in priority order, for its protocol driver and its services.
//
// The operator commands' per-ecosystem views, the blob-reference drivers (what
// blobs the ecosystem's records name) and the cache-maintenance capability,
// are read from the registered services of their kinds, so an ecosystem that
// registers a plug-in is seen by every path that looks for it.
//
// Thread-safety: built on one thread; immutable afterwards and safe to read
// from any thread without locks.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/resolve/ecosystem.hpp"
#include "core/codec/toml_value.hpp"
#include "core/error.hpp"
#include "index/ecosystem_services.hpp"
#include "storage/meta/blob_references.hpp"
#include "storage/meta/store.hpp"

namespace didiz::index {

// ---- the interfaces a registration carries ----

// Id, default indexes, absolute prefixes, action names, protocol driver and
// service registration of one ecosystem.
class EcosystemDescriptor {
 public:
  virtual ~EcosystemDescriptor() = default;
  virtual EcosystemId id() const = 0;
  virtual std::vector<config::resolve::DefaultIndexDeclaration> default_indexes() const { return {}; }
  // Request-path prefixes served outside index routes ("/v2/").
  virtual std::vector<std::string> absolute_prefixes() const { return {}; }
  virtual std::vector<std::string> action_names() const { return {}; }
  // A new protocol driver whose object answers this ecosystem's id.
  virtual ProtocolDriver protocol_driver() const = 0;
  virtual void register_services(ServiceRegistrar& registrar) const = 0;
};

// What the serving-state build lends to an ecosystem's authentication
// extension while installing; the build derives its own context from it.
class AuthInstallContext {
 public:
  virtual ~AuthInstallContext() = default;
};

// An ecosystem's authentication extension. Each operation answers nothing
// on success, else the failure text (reported unchanged).
class EcosystemAuthExtension {
 public:
  virtual ~EcosystemAuthExtension() = default;
  // At configuration validation; `input.owned` holds only this ecosystem's keys.
  virtual std::optional<std::string> validate(const config::resolve::AuthExtensionInput& input) const = 0;
  // At the serving-state build, with this ecosystem's effective settings.
  virtual std::optional<std::string> install(AuthInstallContext& context,
                                             const core::codec::TomlTable& settings) const = 0;
};

// Form (a) of the `auth_extension` slot: the keys the ecosystem owns and
// their defaults. Form (b) has no OwnedAuthKeys.
struct OwnedAuthKeys {
  std::vector<std::string> keys;
  std::function<core::codec::TomlTable()> defaults;
};

struct AuthExtensionSlot {
  std::shared_ptr<const EcosystemAuthExtension> extension;
  std::optional<OwnedAuthKeys> owned;
};

// An ecosystem's web pages: the paths it serves. The HTTP layer's web UI
// derives from it to add the request handler.
class EcosystemWebUi {
 public:
  virtual ~EcosystemWebUi() = default;
  virtual std::vector<std::string> routes() const = 0;
};

class OperatorJobCommand {
 public:
  virtual ~OperatorJobCommand() = default;
  virtual std::string name() const = 0;
};

class EcosystemClientSnippets {
 public:
  virtual ~EcosystemClientSnippets() = default;
  // The snippet for a client configuration file name, or none.
  virtual std::optional<std::string> snippet(std::string_view file_name) const = 0;
};

// The slots whose operations belong to the parts of the system that call
// them (runtime preparation, API description, per-index drivers, discovery,
// schema migrations); the registry only carries them.
class EcosystemRuntimeCheck { public: virtual ~EcosystemRuntimeCheck() = default; };
class EcosystemApiDocs { public: virtual ~EcosystemApiDocs() = default; };
class EcosystemRuntimeInstall { public: virtual ~EcosystemRuntimeInstall() = default; };
class EcosystemDriverFactory { public: virtual ~EcosystemDriverFactory() = default; };
class EcosystemDiscovery { public: virtual ~EcosystemDiscovery() = default; };
class EcosystemMigrations { public: virtual ~EcosystemMigrations() = default; };

// One adapter's registration, in slot order. `index_settings` is the
// configuration's view of the adapter (its auth keys and checks, job claims
// and index settings).
struct EcosystemRegistration {
  std::optional<AuthExtensionSlot> auth_extension;
  std::shared_ptr<const EcosystemDescriptor> descriptor;
  std::shared_ptr<const config::resolve::EcosystemRegistration> index_settings;
  std::shared_ptr<const EcosystemRuntimeCheck> runtime_check;
  std::shared_ptr<const EcosystemApiDocs> api_docs;
  std::vector<std::shared_ptr<const OperatorJobCommand>> operator_job_commands;
  std::shared_ptr<const EcosystemRuntimeInstall> runtime_install;
  std::shared_ptr<const EcosystemDriverFactory> driver_factory;
  std::shared_ptr<const EcosystemDiscovery> discovery;
  std::shared_ptr<const EcosystemWebUi> web_ui;
  std::shared_ptr<const EcosystemClientSnippets> client_snippets;
  std::shared_ptr<const EcosystemMigrations> migrations;
  std::uint16_t priority = 0;

  EcosystemId id() const { return descriptor->id(); }
};

// ---- errors ----

class EcosystemRegistryError {
 public:
  enum class Kind : std::uint8_t {
    kEmpty,
    kMissingEcosystem,
    kInactiveEcosystem,
    kDuplicateEcosystem,
    kDuplicatePriority,
    kDuplicateOperatorJob,
    kDuplicateAuthField,
    kAbsolutePrefixConflict,
    kDriverEcosystem,
  };
  static EcosystemRegistryError empty() { return EcosystemRegistryError(Kind::kEmpty); }
  static EcosystemRegistryError missing_ecosystem(EcosystemId e) { return with(Kind::kMissingEcosystem, {std::move(e)}); }
  static EcosystemRegistryError inactive_ecosystem(EcosystemId e) { return with(Kind::kInactiveEcosystem, {std::move(e)}); }
  static EcosystemRegistryError duplicate_ecosystem(EcosystemId e) { return with(Kind::kDuplicateEcosystem, {std::move(e)}); }
  static EcosystemRegistryError duplicate_priority(std::uint16_t p) {
    return with(Kind::kDuplicatePriority, {std::to_string(p)});
  }
  static EcosystemRegistryError duplicate_operator_job(std::string n) { return with(Kind::kDuplicateOperatorJob, {std::move(n)}); }
  static EcosystemRegistryError duplicate_auth_field(std::string k) { return with(Kind::kDuplicateAuthField, {std::move(k)}); }
  static EcosystemRegistryError absolute_prefix_conflict(EcosystemId first_ecosystem, std::string first_prefix,
                                                         EcosystemId second_ecosystem, std::string second_prefix) {
    return with(Kind::kAbsolutePrefixConflict, {std::move(first_ecosystem), std::move(first_prefix),
                                                std::move(second_ecosystem), std::move(second_prefix)});
  }
  static EcosystemRegistryError driver_ecosystem(EcosystemId registration, EcosystemId driver) {
    return with(Kind::kDriverEcosystem, {std::move(registration), std::move(driver)});
  }

  Kind kind() const { return kind_; }
  // The fields in declaration order (a priority in decimal).
  const std::vector<std::string>& fields() const { return fields_; }
  // The display text ("duplicate ecosystem pypi").
  std::string message() const;
  // The structured form naming the variant and its fields.
  std::string debug() const;
  core::Error to_error() const { return core::Error(message(), "index.ecosystem_registry"); }

 private:
  explicit EcosystemRegistryError(Kind k) : kind_(k) {}
  static EcosystemRegistryError with(Kind k, std::vector<std::string> fields) {
    EcosystemRegistryError e(k);
    e.fields_ = std::move(fields);
    return e;
  }
  Kind kind_;
  std::vector<std::string> fields_;
};

inline core::Error didiz_convert_error(EcosystemRegistryError&& e, std::type_identity<core::Error>) {
  return e.to_error();
}

template <class T>
using RegistryResult = std::expected<T, EcosystemRegistryError>;

// ---- the registry ----

// What purging one resource's cached metadata found (or removed): the resource
// name as the ecosystem reports it and its counters in report order.
struct CachePurgeResult {
  std::string resource;
  std::vector<std::pair<std::string, std::uint64_t>> counters;
};

// An ecosystem's cache-maintenance capability.
class CacheMaintenance {
 public:
  virtual ~CacheMaintenance() = default;
  // Removes the cached metadata of `resource` in the index named `index`, or
  // with `apply` false only counts what it would remove.
  virtual core::Result<CachePurgeResult> purge_resource(const storage::meta::MetaStore& store, std::string_view index,
                                                        std::string_view resource, bool apply) const = 0;
};

class EcosystemRegistry {
 public:
  EcosystemRegistry() = default;

  // Checks the registrations (first failure wins: per registration its id,
  // priority, owned auth keys and absolute prefixes; then the operator job
  // command names of all) and assembles them.
  static RegistryResult<EcosystemRegistry> create(std::vector<EcosystemRegistration> registrations);
  // Sorts by priority (stable) and derives the lists, without checks.
  static EcosystemRegistry assemble(std::vector<EcosystemRegistration> registrations);
  // Assembles `registrations` and obtains each one's protocol driver and
  // services in priority order; a driver answering another ecosystem's id
  // fails the whole activation and leaves nothing behind.
  static RegistryResult<EcosystemRegistry> activate(std::vector<EcosystemRegistration> registrations);

  // By ascending priority.
  const std::vector<EcosystemRegistration>& registrations() const { return registrations_; }
  // The configuration's views of the registrations, in registry order.
  config::resolve::Registrations config_registrations() const { return config_views_; }
  const std::vector<std::shared_ptr<const EcosystemMigrations>>& migrations() const { return migrations_; }
  const std::vector<std::shared_ptr<const OperatorJobCommand>>& operator_job_commands() const {
    return operator_job_commands_;
  }
  const EcosystemServices& services() const { return services_; }
  const std::vector<std::string>& web_ui_routes() const { return web_ui_routes_; }
  const std::map<EcosystemId, ProtocolDriver, std::less<>>& drivers() const { return drivers_; }
  const std::set<std::string, std::less<>>& auth_fields() const { return auth_fields_; }

  // Blob-reference drivers by ecosystem name (ascending): the services
  // registered under ServiceKind::kBlobReferences that implement
  // storage::meta::BlobReferenceDriver.
  storage::meta::BlobReferenceDrivers blob_reference_drivers() const;
  // The ecosystem's cache-maintenance capability (its service registered under
  // ServiceKind::kCacheMaintenance), or nullptr when it registered none or one
  // that does not implement CacheMaintenance. Valid while the registry lives.
  const CacheMaintenance* cache_maintenance(std::string_view ecosystem) const;

  EcosystemRegistry(const EcosystemRegistry&) = delete;
  EcosystemRegistry& operator=(const EcosystemRegistry&) = delete;
  EcosystemRegistry(EcosystemRegistry&&) = default;
  EcosystemRegistry& operator=(EcosystemRegistry&&) = default;

 private:
  std::vector<EcosystemRegistration> registrations_;
  std::vector<const config::resolve::EcosystemRegistration*> config_views_;
  std::vector<std::shared_ptr<const EcosystemMigrations>> migrations_;
  std::vector<std::shared_ptr<const OperatorJobCommand>> operator_job_commands_;
  EcosystemServices services_;
  std::vector<std::string> web_ui_routes_;
  std::map<EcosystemId, ProtocolDriver, std::less<>> drivers_;
  std::set<std::string, std::less<>> auth_fields_;
};

// The registrations the configured indexes name, in their given order, or
// MissingEcosystem for the first index whose ecosystem has none; then
// activated.
RegistryResult<EcosystemRegistry> activate_configured_ecosystems(
    std::span<const EcosystemRegistration> registrations, std::span<const config::resolve::ResolvedIndex> indexes);

// The first registration with `id`, or "ecosystem {} is not installed".
core::Result<const EcosystemRegistration*> find_ecosystem_registration(
    std::span<const EcosystemRegistration> registrations, std::string_view id);
// The command named `name`, or "unknown operator job command {}".
core::Result<const OperatorJobCommand*> find_operator_job_command(const EcosystemRegistry& registry,
                                                                  std::string_view name);
// The registration's snippets, or "ecosystem {} does not provide client snippets".
core::Result<const EcosystemClientSnippets*> client_snippets_for(const EcosystemRegistration& registration);

}  // namespace didiz::index
