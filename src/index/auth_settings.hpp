#pragma once
// The ecosystem-owned keys of the `auth` section: which are accepted, their
// effective values (the ecosystems' defaults, replaced by configured values)
// and the hand-over of each ecosystem's own keys to its authentication
// extension, validated with the configuration and installed with the
// serving state. An extension never sees a key another ecosystem owns; an
// extension that owns no keys is called with an empty table.
//
// Thread-safety: pure functions; the extensions' own rules apply to them.

#include <cstdint>
#include <span>
#include <string>

#include "config/resolve/resolved_config.hpp"
#include "core/codec/toml_value.hpp"
#include "core/error.hpp"
#include "index/ecosystem_registry.hpp"

namespace didiz::index {

// Fails with "auth: unknown field `{}`" for the first entry (key order)
// that no registration of `registry` owns.
core::Status check_auth_fields(const EcosystemRegistry& registry, const core::codec::TomlTable& entries);
// The owned keys' defaults (a later registration's default winning), then
// the configured entries on top.
core::codec::TomlTable merge_auth_settings(std::span<const EcosystemRegistration> registrations,
                                           const core::codec::TomlTable& entries);
// Copies of the entries of `settings` whose key is one of `keys`.
core::codec::TomlTable auth_settings_for_keys(const core::codec::TomlTable& settings,
                                              std::span<const std::string> keys);

// The facts an extension's validation is shown beside its own settings.
struct AuthValidationFacts {
  std::span<const config::resolve::ResolvedIndex> indexes;
  std::int64_t token_ttl_secs = 0;
  bool has_signing_key = false;
};

// check_auth_fields, then every extension's validate in registry order; the
// first failure text is returned.
core::Status validate_auth_extensions(const EcosystemRegistry& registry, const core::codec::TomlTable& entries,
                                      const AuthValidationFacts& facts);
// Every extension's install in the given order; the first failure text is
// returned.
core::Status install_auth_extensions(std::span<const EcosystemRegistration> registrations,
                                     AuthInstallContext& context, const core::codec::TomlTable& entries);

}  // namespace didiz::index
