#include "ecosystem/pypi/policy/page_policy.hpp"

#include <set>

#include <fmt/format.h>

#include "ecosystem/pypi/policy/rules.hpp"
#include "ecosystem/pypi/version.hpp"

namespace didiz::pypi {

bool has_file_rules(const IndexPolicy& policy) {
  return policy.max_artifact_size_bytes.has_value() || !policy.artifact_rules.empty();
}

ProjectPolicyCheck check_project_policy(const IndexPolicy& policy, PolicyAction action, std::string_view project,
                                        std::span<const IncomingFile> files,
                                        std::optional<std::int64_t> evaluation_time) {
  ProjectPolicyCheck out;
  std::optional<PolicyViolation> denied = evaluate_resource_rules(policy, action, project);
  if (policy.decision_hook) {
    PolicyFacts facts;
    facts.resource = std::string(project);
    facts.evaluation_time = evaluation_time;
    policy.decision_hook(PolicyDecision{action, facts, denied});
  }
  if (denied) {
    out.verdict = std::move(denied);
    return out;
  }
  if (!has_file_rules(policy)) return out;

  std::vector<const IncomingFile*> counted;
  for (const IncomingFile& file : files) {
    PolicyFacts facts = file_policy_facts(project, file.filename, file.size, file.upload_time);
    facts.evaluation_time = evaluation_time;
    if (auto denial = evaluate_artifact_size_rule(policy, action, facts)) {
      out.denied_files.insert_or_assign(file.filename, std::move(*denial));
    } else {
      counted.push_back(&file);
    }
  }
  if (!policy.max_project_size_bytes) return out;
  const std::uint64_t limit = *policy.max_project_size_bytes;
  PolicyFacts project_facts;
  project_facts.resource = std::string(project);
  std::uint64_t sum = 0;
  for (const IncomingFile* file : counted) {
    if (!file->size) {
      PolicyViolation v = PolicyViolation::for_facts(
          project_facts, action, "max-project-size", "size",
          fmt::format("project size is unknown because file {} has no declared size", file->filename));
      v.file_name = file->filename;
      out.verdict = std::move(v);
      return out;
    }
    sum = *file->size > UINT64_MAX - sum ? UINT64_MAX : sum + *file->size;
  }
  if (sum > limit) {
    out.verdict = PolicyViolation::for_facts(project_facts, action, "max-project-size", "project_size",
                                             fmt::format("project size {} exceeds limit {}", sum, limit));
  }
  return out;
}

std::expected<IncomingDetail, PolicyViolation> apply_page_policy(const IndexPolicy& policy, std::string_view project,
                                                                 IncomingDetail page,
                                                                 std::optional<std::int64_t> evaluation_time) {
  ProjectPolicyCheck check = check_project_policy(policy, PolicyAction::kServe, project, page.files, evaluation_time);
  if (check.verdict) return std::unexpected(std::move(*check.verdict));
  if (!has_file_rules(policy)) return page;

  std::vector<std::string> old_versions = std::move(page.versions);
  page.versions.clear();
  if (!page.files.empty() && !check.denied_files.empty()) {
    std::erase_if(page.files, [&](const IncomingFile& f) { return check.denied_files.contains(f.filename); });
  }
  std::set<std::string> versions(std::make_move_iterator(old_versions.begin()),
                                 std::make_move_iterator(old_versions.end()));
  if (auto allowed = allowed_versions_setting(policy)) {
    std::erase_if(versions, [&](const std::string& text) {
      auto parsed = Version::parse(text);
      return !parsed || !allowed->contains(*parsed);
    });
  }
  for (const IncomingFile& file : page.files) {
    if (auto text = filename_version_text(file.filename)) versions.insert(std::move(*text));
  }
  page.versions.assign(versions.begin(), versions.end());
  return page;
}

}  // namespace didiz::pypi
