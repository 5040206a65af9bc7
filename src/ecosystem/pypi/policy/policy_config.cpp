#include "ecosystem/pypi/policy/policy_config.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "core/quote.hpp"
#include "core/try.hpp"
#include "ecosystem/pypi/project_name.hpp"

namespace didiz::pypi {
namespace {

constexpr std::array<std::string_view, 19> kRuleKeys = {
    "fallback_mode",         "upstream_attestations", "allow_projects",        "block_projects",
    "protected_names",       "max_file_size_bytes",   "max_project_size_bytes", "max_projects",
    "max_versions_per_project", "allow_versions",     "allow_package_types",   "block_package_types",
    "allow_wheel_pythons",   "block_wheel_pythons",   "allow_wheel_platforms", "block_wheel_platforms",
    "min_release_age_secs",  "required_attestations", "attestation_mode",
};

std::optional<std::uint64_t> smaller(std::optional<std::uint64_t> a, std::optional<std::uint64_t> b) {
  if (a && b) return std::min(*a, *b);
  return a ? a : b;
}

std::uint8_t package_mask(const std::vector<PackageType>& types) {
  std::uint8_t mask = 0;
  for (auto t : types) mask |= t == PackageType::kWheel ? kPackageTypeWheel : kPackageTypeSdist;
  return mask;
}

core::Result<std::unordered_set<std::string>> collect_policy_tags(const std::vector<std::string>& tags) {
  std::unordered_set<std::string> out;
  for (const auto& tag : tags) {
    if (tag.empty()) return std::unexpected(core::Error(fmt::format("policy tag {} is empty", core::debug_quote(tag))));
    out.insert(tag);
  }
  return out;
}

core::Status add_wheel_tag_rule(IndexPolicy& policy, const WheelTagSpec& spec, const std::vector<std::string>& allow,
                                const std::vector<std::string>& block) {
  auto allow_set = DIDIZ_TRY(collect_policy_tags(allow));
  auto block_set = DIDIZ_TRY(collect_policy_tags(block));
  if (!allow_set.empty() || !block_set.empty()) {
    policy.artifact_rules.push_back(std::make_shared<WheelTagRule>(spec, std::move(allow_set), std::move(block_set)));
  }
  return {};
}

}  // namespace

core::Result<PypiPolicyConfig> read_pypi_policy_config(const core::codec::TomlValue& table) {
  auto config = core::codec::read_toml<PypiPolicyConfig>(table);
  if (!config) {
    std::string message = config.error().message;
    if (!config.error().key_path.empty()) message += fmt::format("\nin `{}`", fmt::join(config.error().key_path, "."));
    return std::unexpected(core::Error(std::move(message)));
  }
  return std::move(*config);
}

core::Result<std::shared_ptr<const IndexPolicy>> compile_pypi_policy(
    const config::model::PolicyConfig& section) {
  for (const auto& entry : section.rules.entries()) {
    if (std::find(kRuleKeys.begin(), kRuleKeys.end(), entry.key) == kRuleKeys.end()) {
      return std::unexpected(core::Error(fmt::format("unknown field `{}` in `[index.policy]`", entry.key)));
    }
  }
  core::codec::TomlTable rules = section.rules;
  auto config = DIDIZ_TRY(read_pypi_policy_config(core::codec::TomlValue::table(std::move(rules))));

  auto policy = std::make_shared<IndexPolicy>();
  // General keys: names in their canonical (normalised) form, a trailing '*'
  // marking a protected prefix.
  for (const auto& name : section.allow_resources) policy->allow_resources.insert(normalize_project_name(name));
  for (const auto& name : section.block_resources) policy->block_resources.insert(normalize_project_name(name));
  for (const auto& name : section.protected_resources) {
    if (name.ends_with('*')) {
      policy->protected_prefixes.insert(normalize_project_name(std::string_view(name).substr(0, name.size() - 1)));
    } else {
      policy->protected_exact.insert(normalize_project_name(name));
    }
  }
  policy->max_artifact_size_bytes = smaller(section.max_artifact_size_bytes, config.max_file_size_bytes);
  policy->max_project_size_bytes = smaller(section.max_resource_size_bytes, config.max_project_size_bytes);
  policy->max_projects = config.max_projects;
  policy->max_versions_per_project = config.max_versions_per_project;

  if (config.fallback_mode == PolicyFallbackMode::kPrivateFirst) policy->settings["pypi.fallback-mode"] = "private-first";
  if (config.fallback_mode == PolicyFallbackMode::kNoFallback) policy->settings["pypi.fallback-mode"] = "no-fallback";
  if (config.upstream_attestations == UpstreamAttestationMode::kProxy) {
    policy->settings["pypi.remote-metadata-mode"] = "proxy";
  }
  if (config.upstream_attestations == UpstreamAttestationMode::kCache) {
    policy->settings["pypi.remote-metadata-mode"] = "cache";
  }

  if (!config.allow_projects.empty() || !config.block_projects.empty() || !config.protected_names.empty()) {
    std::unordered_set<std::string> allow, block;
    std::vector<std::string> protected_names;
    for (const auto& n : config.allow_projects) allow.insert(normalize_project_name(n));
    for (const auto& n : config.block_projects) block.insert(normalize_project_name(n));
    for (const auto& n : config.protected_names) protected_names.push_back(normalize_project_name(n));
    policy->resource_rules.push_back(
        std::make_shared<PypiProjectRule>(std::move(allow), std::move(block), std::move(protected_names)));
  }
  if (config.allow_versions) {
    auto specifiers = parse_version_specifiers(*config.allow_versions);
    if (!specifiers) {
      return std::unexpected(
          core::Error(fmt::format("invalid PEP 440 version specifier {}", core::debug_quote(*config.allow_versions))));
    }
    policy->settings["pypi.allow-versions"] = *config.allow_versions;
    policy->artifact_rules.push_back(std::make_shared<VersionRule>(std::move(*specifiers)));
  }
  const std::uint8_t allow_mask = package_mask(config.allow_package_types);
  const std::uint8_t block_mask = package_mask(config.block_package_types);
  if (allow_mask != 0 || block_mask != 0) {
    policy->artifact_rules.push_back(std::make_shared<PackageTypeRule>(allow_mask, block_mask));
  }
  DIDIZ_TRY_VOID(add_wheel_tag_rule(*policy, kWheelPythonSpec, config.allow_wheel_pythons, config.block_wheel_pythons));
  DIDIZ_TRY_VOID(add_wheel_tag_rule(*policy, kWheelPlatformSpec, config.allow_wheel_platforms,
                                   config.block_wheel_platforms));
  if (config.min_release_age_secs && *config.min_release_age_secs != 0) {
    policy->artifact_rules.push_back(std::make_shared<ReleaseDelayRule>(*config.min_release_age_secs));
  }
  if (!config.required_attestations.empty()) {
    std::set<std::string> required;
    for (const auto& type : config.required_attestations) {
      if (type.empty()) return std::unexpected(core::Error("required attestation predicate type is empty"));
      required.insert(type);
    }
    policy->artifact_rules.push_back(
        std::make_shared<RequiredAttestationRule>(std::move(required), config.attestation_mode));
  }
  return std::shared_ptr<const IndexPolicy>(std::move(policy));
}

}  // namespace didiz::pypi
