#include "ecosystem/pypi/policy/publication_policy.hpp"

#include <fmt/format.h>

namespace didiz::pypi {

std::string_view policy_action_text(PolicyAction action) {
  switch (action) {
    case PolicyAction::kUpload: return "upload";
    case PolicyAction::kCached: return "cached";
    case PolicyAction::kServe: return "serve";
  }
  return "upload";
}

const std::string* PolicyFacts::attribute(std::string_view name) const {
  for (const auto& [key, value] : attributes) {
    if (key == name) return &value;
  }
  return nullptr;
}

PolicyViolation PolicyViolation::for_facts(const PolicyFacts& facts, PolicyAction action, std::string_view rule,
                                           std::string_view field, std::string message) {
  return PolicyViolation{facts.resource, facts.file_name, facts.version, rule, field, std::move(message), action};
}

std::optional<PolicyViolation> evaluate_resource_rules(const IndexPolicy& policy, PolicyAction action,
                                                       std::string_view resource) {
  auto violation = [&](std::string_view rule, std::string message) {
    return PolicyViolation{std::string(resource), std::nullopt, std::nullopt, rule, "resource", std::move(message),
                           action};
  };
  if (action == PolicyAction::kCached) {
    std::optional<std::string> label;
    if (policy.protected_exact.contains(std::string(resource))) {
      label = std::string(resource);
    } else {
      for (const auto& prefix : policy.protected_prefixes) {
        if (resource.starts_with(prefix)) {
          label = prefix + "*";
          break;
        }
      }
    }
    if (label) {
      return violation("protected-name",
                       fmt::format("resource {} is protected from upstream fallback by rule {}", resource, *label));
    }
  }
  if (!policy.allow_resources.empty() && !policy.allow_resources.contains(std::string(resource))) {
    return violation("resource-allow-list", fmt::format("resource {} is not in the allow list", resource));
  }
  if (policy.block_resources.contains(std::string(resource))) {
    return violation("resource-block-list", fmt::format("resource {} is blocked", resource));
  }
  for (const auto& rule : policy.resource_rules) {
    if (auto v = rule->evaluate(action, resource)) return v;
  }
  return std::nullopt;
}

std::optional<PolicyViolation> evaluate_artifact_size_rule(const IndexPolicy& policy, PolicyAction action,
                                                           const PolicyFacts& facts) {
  std::optional<PolicyViolation> outcome = evaluate_resource_rules(policy, action, facts.resource);
  if (!outcome && policy.max_artifact_size_bytes) {
    const std::uint64_t limit = *policy.max_artifact_size_bytes;
    if (!facts.size) {
      outcome = PolicyViolation::for_facts(facts, action, "max-artifact-size", "size", "artifact size is unknown");
    } else if (*facts.size > limit) {
      outcome = PolicyViolation::for_facts(facts, action, "max-artifact-size", "size",
                                           fmt::format("artifact size {} exceeds limit {}", *facts.size, limit));
    }
  }
  if (!outcome) {
    for (const auto& rule : policy.artifact_rules) {
      if ((outcome = rule->evaluate(action, facts))) break;
    }
  }
  if (policy.decision_hook) policy.decision_hook(PolicyDecision{action, facts, outcome});
  return outcome;
}

}  // namespace didiz::pypi
