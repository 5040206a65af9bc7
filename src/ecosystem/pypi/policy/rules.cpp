#include "ecosystem/pypi/policy/rules.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include <fmt/format.h>

#include "core/invariant.hpp"
#include "core/text/rfc3339.hpp"
#include "ecosystem/pypi/unicode_text.hpp"

namespace didiz::pypi {
namespace {

std::string sorted_list(const auto& items) {
  std::vector<std::string> sorted(items.begin(), items.end());
  std::sort(sorted.begin(), sorted.end());
  return fmt::format("[{}]", fmt::join(sorted, ", "));
}

std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (__builtin_sub_overflow(a, b, &out)) {
    return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  }
  return out;
}

}  // namespace

std::string PypiProjectRule::debug() const {
  return fmt::format("PypiProjectRule {{ allow_projects: {}, block_projects: {}, protected_names: [{}] }}",
                     sorted_list(allow_), sorted_list(block_), fmt::join(protected_, ", "));
}

std::optional<PolicyViolation> PypiProjectRule::evaluate(PolicyAction action, std::string_view name) const {
  auto violation = [&](std::string_view rule, std::string message) {
    return PolicyViolation{std::string(name), std::nullopt, std::nullopt, rule, "project", std::move(message), action};
  };
  if (action == PolicyAction::kCached) {
    for (const auto& pattern : protected_) {
      const bool matches = pattern.ends_with('*')
                               ? name.starts_with(std::string_view(pattern).substr(0, pattern.size() - 1))
                               : name == pattern;
      if (matches) {
        return violation("protected-name", fmt::format("project {} is protected from upstream fallback", name));
      }
    }
  }
  if (!allow_.empty() && !allow_.contains(std::string(name))) {
    return violation("project-allow-list", fmt::format("project {} is not in the allow list", name));
  }
  if (block_.contains(std::string(name))) {
    return violation("project-block-list", fmt::format("project {} is blocked", name));
  }
  return std::nullopt;
}

std::string VersionRule::debug() const { return fmt::format("VersionRule {{ allowed: {} }}", allowed_.to_string()); }

std::optional<PolicyViolation> VersionRule::evaluate(PolicyAction action, const PolicyFacts& facts) const {
  if (!facts.version) {
    return PolicyViolation::for_facts(facts, action, "version-specifier", "version", "file version is unknown");
  }
  auto version = parse_pep440_version(*facts.version);
  if (!version) core::invariant_failed("facts version is the string form of a parsed distribution version");
  if (allowed_.contains(**version)) return std::nullopt;
  return PolicyViolation::for_facts(facts, action, "version-specifier", "version",
                                    fmt::format("version {} is outside the allowed range", *facts.version));
}

std::string PackageTypeRule::debug() const {
  return fmt::format("PackageTypeRule {{ allow: {}, block: {} }}", allow_, block_);
}

std::optional<PolicyViolation> PackageTypeRule::evaluate(PolicyAction action, const PolicyFacts& facts) const {
  const std::string* type = facts.attribute("package_type");
  std::uint8_t bit = 0;
  if (type && *type == "wheel") bit = kPackageTypeWheel;
  if (type && *type == "sdist") bit = kPackageTypeSdist;
  if (allow_ != 0) {
    if (bit == 0) {
      return PolicyViolation::for_facts(facts, action, "package-type-allow-list", "package_type",
                                        "package type is unknown");
    }
    if ((allow_ & bit) == 0) {
      return PolicyViolation::for_facts(facts, action, "package-type-allow-list", "package_type",
                                        fmt::format("package type {} is not allowed", *type));
    }
  }
  if (bit != 0 && (block_ & bit) != 0) {
    return PolicyViolation::for_facts(facts, action, "package-type-block-list", "package_type",
                                      fmt::format("package type {} is blocked", *type));
  }
  return std::nullopt;
}

std::string WheelTagRule::debug() const {
  return fmt::format("WheelTagRule {{ spec: {}, allow: {}, block: {} }}", spec_.field, sorted_list(allow_),
                     sorted_list(block_));
}

std::optional<PolicyViolation> WheelTagRule::evaluate(PolicyAction action, const PolicyFacts& facts) const {
  const std::string* type = facts.attribute("package_type");
  if (!type || *type != "wheel") return std::nullopt;
  const std::string* tag = facts.attribute(spec_.attribute);
  if (!allow_.empty()) {
    bool allowed = false;
    if (tag) {
      for (auto component : split_at(*tag, '.')) allowed = allowed || allow_.contains(std::string(component));
    }
    if (!allowed) {
      return PolicyViolation::for_facts(facts, action, spec_.allow_rule, spec_.field,
                                        fmt::format("wheel tag {} is not allowed", tag ? *tag : std::string()));
    }
  }
  if (!block_.empty() && tag) {
    for (auto component : split_at(*tag, '.')) {
      if (block_.contains(std::string(component))) {
        return PolicyViolation::for_facts(facts, action, spec_.block_rule, spec_.field,
                                          fmt::format("wheel tag {} is blocked", *tag));
      }
    }
  }
  return std::nullopt;
}

std::string ReleaseDelayRule::debug() const {
  return fmt::format("ReleaseDelayRule {{ min_age_secs: {} }}", min_age_secs_);
}

std::optional<PolicyViolation> ReleaseDelayRule::evaluate(PolicyAction action, const PolicyFacts& facts) const {
  if (!facts.evaluation_time) return std::nullopt;
  if (!facts.upload_time) {
    return PolicyViolation::for_facts(facts, action, "release-delay", "upload_time",
                                      "release has no upstream upload time to age against");
  }
  const std::int64_t age = saturating_sub(*facts.evaluation_time, *facts.upload_time);
  const auto min_age = static_cast<std::int64_t>(min_age_secs_);
  if (age >= min_age) return std::nullopt;
  return PolicyViolation::for_facts(facts, action, "release-delay", "upload_time",
                                    fmt::format("release is {}s old, within the {}s upstream delay", age, min_age));
}

std::string RequiredAttestationRule::debug() const {
  return fmt::format("RequiredAttestationRule {{ required: [{}], mode: {} }}", fmt::join(required_, ", "),
                     mode_ == AttestationMode::kEnforce ? "Enforce" : "Audit");
}

std::optional<PolicyViolation> RequiredAttestationRule::evaluate(PolicyAction action, const PolicyFacts& facts) const {
  const std::string* offered_text = facts.attribute("attestation_predicate_types");
  if (!offered_text) return std::nullopt;
  std::set<std::string_view> offered;
  for (auto piece : split_at(*offered_text, '\n')) {
    if (!piece.empty()) offered.insert(piece);
  }
  std::vector<std::string> missing;
  for (const auto& type : required_) {
    if (!offered.contains(type)) missing.push_back(type);
  }
  if (missing.empty()) return std::nullopt;
  return PolicyViolation::for_facts(
      facts, action, mode_ == AttestationMode::kEnforce ? "required-attestation" : "required-attestation-audit",
      "attestations",
      fmt::format("upload is missing a required attestation predicate type: {}", fmt::join(missing, ", ")));
}

std::vector<std::pair<std::string, std::string>> wheel_tag_facts(const DistributionFilename& filename) {
  std::vector<std::pair<std::string, std::string>> facts;
  facts.emplace_back("package_type", std::string(distribution_package_type(filename.kind)));
  if (filename.python_tag) facts.emplace_back("python_tag", *filename.python_tag);
  if (filename.platform_tag) facts.emplace_back("platform_tag", *filename.platform_tag);
  return facts;
}

std::optional<std::string> filename_version_text(std::string_view filename) {
  auto parsed = parse_distribution_filename(filename);
  if (!parsed) return std::nullopt;
  return parsed->version->to_string();
}

PolicyFacts file_policy_facts(std::string_view resource, std::string_view filename, std::optional<std::uint64_t> size,
                              const std::optional<std::string>& upload_time) {
  PolicyFacts facts;
  facts.size = size;
  if (upload_time) {
    if (auto parsed = core::text::parse_rfc3339(*upload_time)) facts.upload_time = parsed->unix_seconds;
  }
  facts.resource = std::string(resource);
  if (auto parsed = parse_distribution_filename(filename)) {
    facts.attributes = wheel_tag_facts(*parsed);
    facts.version = parsed->version->to_string();
  }
  facts.file_name = std::string(filename);
  return facts;
}

std::optional<VersionSpecifiers> allowed_versions_setting(const IndexPolicy& policy) {
  auto it = policy.settings.find("pypi.allow-versions");
  if (it == policy.settings.end()) return std::nullopt;
  auto parsed = parse_version_specifiers(it->second);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

}  // namespace didiz::pypi
