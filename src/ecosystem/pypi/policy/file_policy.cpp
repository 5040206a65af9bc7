#include "ecosystem/pypi/policy/file_policy.hpp"

#include "ecosystem/pypi/filename.hpp"
#include "ecosystem/pypi/policy/page_policy.hpp"
#include "ecosystem/pypi/policy/rules.hpp"

namespace didiz::pypi {

std::optional<PolicyViolation> evaluate_file_policy(const IndexPolicy& policy, PolicyAction action,
                                                    std::string_view project, const IncomingFile& file) {
  const PolicyFacts facts = file_policy_facts(project, file.filename, file.size, file.upload_time);
  return evaluate_artifact_size_rule(policy, action, facts);
}

std::optional<PolicyViolation> evaluate_upload_file_policy(const IndexPolicy& policy, std::string_view project,
                                                           const IncomingFile& file,
                                                           const std::set<std::string>& predicate_types) {
  PolicyFacts facts = file_policy_facts(project, file.filename, file.size, file.upload_time);
  std::string joined;
  bool first = true;
  for (const std::string& type : predicate_types) {
    if (!first) joined.push_back('\n');
    first = false;
    joined.append(type);
  }
  facts.attributes.emplace_back("attestation_predicate_types", std::move(joined));
  return evaluate_artifact_size_rule(policy, PolicyAction::kUpload, facts);
}

std::optional<PolicyViolation> check_file_serve_policy(const IndexPolicy& policy, std::string_view requested,
                                                       std::optional<std::uint64_t> size) {
  std::string_view name = requested;
  if (name.size() >= 9 && name.ends_with(".metadata")) {
    name.remove_suffix(9);
  } else if (name.size() >= 11 && name.ends_with(".provenance")) {
    name.remove_suffix(11);
  }
  PolicyFacts facts;
  if (auto parsed = parse_distribution_filename(name)) {
    facts.resource = parsed->name;
    facts.group = parsed->version->to_string();
    facts.version = facts.group;
    facts.attributes = wheel_tag_facts(*parsed);
  } else {
    facts.resource = "<unknown>";
  }
  facts.file_name = std::string(name);
  facts.size = size;
  return evaluate_artifact_size_rule(policy, PolicyAction::kServe, facts);
}

std::vector<PolicyViolation> collect_serve_denials(const IndexPolicy& policy, std::string_view project,
                                                   std::span<const IncomingFile> files) {
  ProjectPolicyCheck check = check_project_policy(policy, PolicyAction::kServe, project, files, std::nullopt);
  std::vector<PolicyViolation> out;
  out.reserve(check.denied_files.size() + 1);
  for (auto& [name, denial] : check.denied_files) out.push_back(std::move(denial));
  if (check.verdict) out.push_back(std::move(*check.verdict));
  return out;
}

RemoteMetadataMode remote_metadata_mode_rule(const std::map<std::string, std::string, std::less<>>& rules) {
  auto it = rules.find("pypi.remote-metadata-mode");
  if (it == rules.end()) return RemoteMetadataMode::kNone;
  if (it->second == "proxy") return RemoteMetadataMode::kProxy;
  if (it->second == "cache") return RemoteMetadataMode::kCache;
  return RemoteMetadataMode::kNone;
}

}  // namespace didiz::pypi
