#pragma once
// The Python index's publication rules: one project rule (allow and block
// lists and protected names of projects) and the file rules (version range,
// package types, wheel Python and platform tags, a minimum release age, and
// required attestation predicate types), with the facts they read about a
// distribution file.
//
// Rules are immutable once built and shared by every evaluation of their
// index; safe from any thread.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "ecosystem/pypi/filename.hpp"
#include "ecosystem/pypi/policy/publication_policy.hpp"
#include "ecosystem/pypi/specifier.hpp"

namespace didiz::pypi {

enum class AttestationMode : std::uint8_t { kEnforce, kAudit };

class PypiProjectRule final : public ResourceRule {
 public:
  // Entries are normalised project names; a protected pattern ending in '*'
  // is a prefix.
  PypiProjectRule(std::unordered_set<std::string> allow, std::unordered_set<std::string> block,
                  std::vector<std::string> protected_names)
      : allow_(std::move(allow)), block_(std::move(block)), protected_(std::move(protected_names)) {}
  std::string debug() const override;
  std::optional<PolicyViolation> evaluate(PolicyAction action, std::string_view name) const override;

 private:
  std::unordered_set<std::string> allow_;
  std::unordered_set<std::string> block_;
  std::vector<std::string> protected_;
};

class VersionRule final : public ArtifactRule {
 public:
  explicit VersionRule(VersionSpecifiers allowed) : allowed_(std::move(allowed)) {}
  std::string debug() const override;
  std::optional<PolicyViolation> evaluate(PolicyAction action, const PolicyFacts& facts) const override;

 private:
  VersionSpecifiers allowed_;
};

inline constexpr std::uint8_t kPackageTypeWheel = 1;
inline constexpr std::uint8_t kPackageTypeSdist = 2;

class PackageTypeRule final : public ArtifactRule {
 public:
  PackageTypeRule(std::uint8_t allow, std::uint8_t block) : allow_(allow), block_(block) {}
  std::string debug() const override;
  std::optional<PolicyViolation> evaluate(PolicyAction action, const PolicyFacts& facts) const override;

 private:
  std::uint8_t allow_;
  std::uint8_t block_;
};

struct WheelTagSpec {
  std::string_view attribute;
  std::string_view field;
  std::string_view allow_rule;
  std::string_view block_rule;
};
inline constexpr WheelTagSpec kWheelPythonSpec{"python_tag", "wheel_python", "wheel-python-allow-list",
                                               "wheel-python-block-list"};
inline constexpr WheelTagSpec kWheelPlatformSpec{"platform_tag", "wheel_platform", "wheel-platform-allow-list",
                                                 "wheel-platform-block-list"};

class WheelTagRule final : public ArtifactRule {
 public:
  WheelTagRule(WheelTagSpec spec, std::unordered_set<std::string> allow, std::unordered_set<std::string> block)
      : spec_(spec), allow_(std::move(allow)), block_(std::move(block)) {}
  std::string debug() const override;
  std::optional<PolicyViolation> evaluate(PolicyAction action, const PolicyFacts& facts) const override;

 private:
  WheelTagSpec spec_;
  std::unordered_set<std::string> allow_;
  std::unordered_set<std::string> block_;
};

class ReleaseDelayRule final : public ArtifactRule {
 public:
  // REQUIRES: min_age_secs <= INT64_MAX (a TOML integer).
  explicit ReleaseDelayRule(std::uint64_t min_age_secs) : min_age_secs_(min_age_secs) {}
  std::string debug() const override;
  std::optional<PolicyViolation> evaluate(PolicyAction action, const PolicyFacts& facts) const override;

 private:
  std::uint64_t min_age_secs_;
};

class RequiredAttestationRule final : public ArtifactRule {
 public:
  RequiredAttestationRule(std::set<std::string> required, AttestationMode mode)
      : required_(std::move(required)), mode_(mode) {}
  std::string debug() const override;
  std::optional<PolicyViolation> evaluate(PolicyAction action, const PolicyFacts& facts) const override;

 private:
  std::set<std::string> required_;
  AttestationMode mode_;
};

// "package_type" ("wheel" or "sdist"), then "python_tag" and "platform_tag"
// when the name has them.
std::vector<std::pair<std::string, std::string>> wheel_tag_facts(const DistributionFilename& filename);

// The file name's version in normal form, or nothing when it does not parse.
std::optional<std::string> filename_version_text(std::string_view filename);

// The facts of one file of a project page: its size, its upload time (RFC
// 3339 text; absent when missing or unparsable), its name and what the name
// says. No evaluation time and no group.
PolicyFacts file_policy_facts(std::string_view resource, std::string_view filename, std::optional<std::uint64_t> size,
                              const std::optional<std::string>& upload_time);

// The "pypi.allow-versions" setting parsed, or nothing when absent or
// unparsable.
std::optional<VersionSpecifiers> allowed_versions_setting(const IndexPolicy& policy);

}  // namespace didiz::pypi
