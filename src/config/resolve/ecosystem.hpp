#pragma once
// What configuration resolution needs of an ecosystem adapter, declared here so
// that the configuration does not depend on the adapters: the adapter's id, the
// default indexes it declares, the `[auth]` keys it claims with their check, the
// job kinds it schedules and the compilation of an index's own settings. The
// composition root hands one EcosystemRegistration per adapter, in registration
// order; an adapter implements this interface beside its other registrations.
//
// Thread-safety: registrations are immutable and may be read from any thread.

#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "config/resolve/resolved_config.hpp"
#include "core/codec/toml_value.hpp"
#include "core/error.hpp"

namespace didiz::config::resolve {

// One default index an adapter declares for a configuration without indexes.
struct DeclaredUpstream {
  std::string url;  // becomes the single upstream `primary`
};
struct DeclaredHosted {};
struct DeclaredVirtual {
  std::vector<std::string> layers;
  std::string write_target;
};
struct DefaultIndexDeclaration {
  std::string name;
  std::string route;
  std::variant<DeclaredUpstream, DeclaredHosted, DeclaredVirtual> kind;
};

// What an adapter's authentication extension is shown.
struct AuthExtensionInput {
  const core::codec::TomlTable& owned;  // the `[auth]` entries the adapter owns
  std::span<const ResolvedIndex> indexes;
  std::int64_t token_ttl_secs;
  bool has_signing_key;
};

// An adapter's answer to a job kind it claims: the job, or a rejection text.
using JobClaim = core::Result<std::shared_ptr<const EcosystemJob>>;

class EcosystemRegistration {
 public:
  virtual ~EcosystemRegistration() = default;

  // "pypi", "oci", ...
  virtual std::string ecosystem_id() const = 0;
  // In declaration order.
  virtual std::vector<DefaultIndexDeclaration> default_indexes() const { return {}; }
  // The `[auth]` keys this adapter owns (exact key text).
  virtual std::vector<std::string> auth_keys() const { return {}; }
  // Nothing when accepted, else the failure text (reported unchanged).
  virtual std::optional<std::string> validate_auth(const AuthExtensionInput&) const { return std::nullopt; }
  // Nothing when the adapter does not claim `kind`.
  virtual std::optional<JobClaim> claim_job(std::string_view /*kind*/, const core::codec::TomlTable& /*fields*/,
                                            std::span<const ResolvedIndex> /*indexes*/) const {
    return std::nullopt;
  }
  // The event names an index of this ecosystem can deliver to webhooks.
  virtual std::vector<std::string> webhook_events() const { return {}; }
  // Compiles an index's adapter-specific settings as the server would.
  virtual core::Status compile_index_settings(const ResolvedIndex&) const { return {}; }
};

// The registrations in registration order.
using Registrations = std::span<const EcosystemRegistration* const>;

// The registrations that the configured indexes use, in registration order.
struct ActivatedEcosystems {
  std::vector<const EcosystemRegistration*> active;

  const EcosystemRegistration* find(std::string_view ecosystem_id) const;
};

// Keeps the registrations the indexes name; fails with "ecosystem {} is not
// installed" for the first index no registration serves.
core::Result<ActivatedEcosystems> activate_ecosystems(Registrations registrations,
                                                      std::span<const ResolvedIndex> indexes);

}  // namespace didiz::config::resolve
