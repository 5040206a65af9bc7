#pragma once
// The publication policy of an index as its evaluators read it: the general
// resource lists and limits of `[index.policy]`, the named settings the
// adapters look up themselves ("pypi.fallback-mode"...), and the ecosystem's
// own resource and artifact rules, evaluated in list order. An evaluation
// gives no violation or exactly one: the first rule that objects.
//
// Built once when the serving state is assembled, immutable afterwards and
// shared by reference count; rules and the decision hook must be safe to call
// from several threads at once. Evaluations take no locks.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

namespace didiz::pypi {

// The moment of an evaluation.
enum class PolicyAction : std::uint8_t { kUpload = 0, kCached = 1, kServe = 2 };

// "upload", "cached" or "serve".
std::string_view policy_action_text(PolicyAction action);

// The facts about one artifact.
struct PolicyFacts {
  std::optional<std::uint64_t> size;
  std::optional<std::int64_t> upload_time;      // Unix seconds
  std::optional<std::int64_t> evaluation_time;  // Unix seconds; set by callers whose rules compare ages
  std::string resource;
  // Further facts; a rule takes the first pair with a given name.
  std::vector<std::pair<std::string, std::string>> attributes;
  std::optional<std::string> file_name;
  std::optional<std::string> version;
  std::optional<std::string> group;

  // The value of the first attribute named `name`.
  const std::string* attribute(std::string_view name) const;
};

struct PolicyViolation {
  std::string resource;
  std::optional<std::string> file_name;
  std::optional<std::string> version;
  std::string_view rule;   // fixed texts
  std::string_view field;
  std::string message;
  PolicyAction action = PolicyAction::kUpload;

  // Resource, file name and version taken from the facts.
  static PolicyViolation for_facts(const PolicyFacts& facts, PolicyAction action, std::string_view rule,
                                   std::string_view field, std::string message);

  friend bool operator==(const PolicyViolation&, const PolicyViolation&) = default;
};

class ResourceRule {
 public:
  virtual ~ResourceRule() = default;
  virtual std::string debug() const = 0;
  virtual std::optional<PolicyViolation> evaluate(PolicyAction action, std::string_view resource) const = 0;
};

class ArtifactRule {
 public:
  virtual ~ArtifactRule() = default;
  virtual std::string debug() const = 0;
  virtual std::optional<PolicyViolation> evaluate(PolicyAction action, const PolicyFacts& facts) const = 0;
};

// What an artifact evaluation decided, handed to the decision hook.
struct PolicyDecision {
  PolicyAction action;
  const PolicyFacts& facts;
  const std::optional<PolicyViolation>& violation;
};

struct IndexPolicy {
  std::optional<std::uint64_t> max_artifact_size_bytes;
  std::optional<std::uint64_t> max_project_size_bytes;
  std::optional<std::uint64_t> max_projects;
  std::optional<std::uint64_t> max_versions_per_project;
  // Named settings the adapters read back ("pypi.allow-versions"...).
  std::map<std::string, std::string, std::less<>> settings;
  // General resource checks; names in the ecosystem's canonical form.
  std::unordered_set<std::string> allow_resources;  // empty: no allow list
  std::unordered_set<std::string> block_resources;
  std::set<std::string> protected_exact;
  std::set<std::string> protected_prefixes;  // without their '*'
  std::vector<std::shared_ptr<const ResourceRule>> resource_rules;
  std::vector<std::shared_ptr<const ArtifactRule>> artifact_rules;
  // Called after every artifact evaluation, allowed ones included.
  std::function<void(const PolicyDecision&)> decision_hook;
};

// Protected names (Cached only), the allow set, the block set, then the
// resource rules in order. Does not call the decision hook.
std::optional<PolicyViolation> evaluate_resource_rules(const IndexPolicy& policy, PolicyAction action,
                                                       std::string_view resource);

// The resource rules for the facts' resource, the artifact size limit, then
// the artifact rules in order; the decision hook is told the outcome.
std::optional<PolicyViolation> evaluate_artifact_size_rule(const IndexPolicy& policy, PolicyAction action,
                                                           const PolicyFacts& facts);

}  // namespace didiz::pypi
