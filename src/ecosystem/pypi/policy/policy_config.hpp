#pragma once
// The `[index.policy]` rule keys of a Python index as the operator writes
// them, their reader, and the compiler that turns them, with the general keys
// every ecosystem shares, into the index's publication policy. A key outside
// the nineteen below, a value of the wrong form, an unparsable version range
// or an empty tag or predicate type stops the server's start with the
// message this gives.
//
// Pure functions; safe from any thread.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/model/policy.hpp"
#include "core/codec/codec.hpp"
#include "ecosystem/pypi/policy/publication_policy.hpp"
#include "ecosystem/pypi/policy/rules.hpp"

namespace didiz::pypi {

enum class PolicyFallbackMode : std::uint8_t { kFallback, kPrivateFirst, kNoFallback };
enum class UpstreamAttestationMode : std::uint8_t { kDirect, kProxy, kCache };
enum class PackageType : std::uint8_t { kWheel, kSdist };

struct PypiPolicyConfig {
  PolicyFallbackMode fallback_mode = PolicyFallbackMode::kFallback;
  UpstreamAttestationMode upstream_attestations = UpstreamAttestationMode::kDirect;
  std::vector<std::string> allow_projects;
  std::vector<std::string> block_projects;
  std::vector<std::string> protected_names;  // "name*" entries are prefixes
  std::optional<std::uint64_t> max_file_size_bytes;
  std::optional<std::uint64_t> max_project_size_bytes;
  std::optional<std::uint64_t> max_projects;
  std::optional<std::uint64_t> max_versions_per_project;
  std::optional<std::string> allow_versions;  // a PEP 440 specifier set
  std::vector<PackageType> allow_package_types;
  std::vector<PackageType> block_package_types;
  std::vector<std::string> allow_wheel_pythons;
  std::vector<std::string> block_wheel_pythons;
  std::vector<std::string> allow_wheel_platforms;
  std::vector<std::string> block_wheel_platforms;
  std::optional<std::uint64_t> min_release_age_secs;  // absent or 0: no delay
  std::vector<std::string> required_attestations;
  AttestationMode attestation_mode = AttestationMode::kEnforce;
};

constexpr auto describe(core::codec::Tag<PolicyFallbackMode>) {
  return core::codec::unit_enum<PolicyFallbackMode>("PolicyFallbackMode", "fallback", "private-first", "no-fallback");
}
constexpr auto describe(core::codec::Tag<UpstreamAttestationMode>) {
  return core::codec::unit_enum<UpstreamAttestationMode>("UpstreamAttestationMode", "direct", "proxy", "cache");
}
constexpr auto describe(core::codec::Tag<PackageType>) {
  return core::codec::unit_enum<PackageType>("PackageType", "wheel", "sdist");
}
constexpr auto describe(core::codec::Tag<AttestationMode>) {
  return core::codec::unit_enum<AttestationMode>("AttestationMode", "enforce", "audit");
}
constexpr auto describe(core::codec::Tag<PypiPolicyConfig>) {
  using R = PypiPolicyConfig;
  using core::codec::field;
  return core::codec::record<R>(
      "PypiPolicyConfig", field("fallback_mode", &R::fallback_mode).defaulted(),
      field("upstream_attestations", &R::upstream_attestations).defaulted(),
      field("allow_projects", &R::allow_projects).defaulted(), field("block_projects", &R::block_projects).defaulted(),
      field("protected_names", &R::protected_names).defaulted(),
      field("max_file_size_bytes", &R::max_file_size_bytes),
      field("max_project_size_bytes", &R::max_project_size_bytes), field("max_projects", &R::max_projects),
      field("max_versions_per_project", &R::max_versions_per_project), field("allow_versions", &R::allow_versions),
      field("allow_package_types", &R::allow_package_types).defaulted(),
      field("block_package_types", &R::block_package_types).defaulted(),
      field("allow_wheel_pythons", &R::allow_wheel_pythons).defaulted(),
      field("block_wheel_pythons", &R::block_wheel_pythons).defaulted(),
      field("allow_wheel_platforms", &R::allow_wheel_platforms).defaulted(),
      field("block_wheel_platforms", &R::block_wheel_platforms).defaulted(),
      field("min_release_age_secs", &R::min_release_age_secs),
      field("required_attestations", &R::required_attestations).defaulted(),
      field("attestation_mode", &R::attestation_mode).defaulted());
}

// Reads the rule keys (a TOML table); the reader's message names the key at
// fault.
core::Result<PypiPolicyConfig> read_pypi_policy_config(const core::codec::TomlValue& table);

// The index's publication policy from its `[index.policy]` section: the
// general lists (names normalised as project names) and limits, then the
// Python rules from the section's rule keys, in evaluation order.
core::Result<std::shared_ptr<const IndexPolicy>> compile_pypi_policy(
    const config::model::PolicyConfig& section);

}  // namespace didiz::pypi
