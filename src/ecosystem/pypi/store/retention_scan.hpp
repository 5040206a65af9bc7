#pragma once
// Retention plans over a hosted Python repository: its upload rows become
// retention candidates, project by project, and each project's candidates are
// ordered by release group (newest first), decided by the plan's keep and
// expire selectors and handed on in order.
//
// The plug-in (PypiRetention) carries no state. A scan reads one snapshot,
// holds only the current project's candidates (256 MiB per project at most)
// and polls the plan's cancellation flag every 100 rows.
//
// Blocking; runs on the planner's blocking worker.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "driver/retention/plan_runner.hpp"
#include "index/ecosystem_services.hpp"

namespace didiz::pypi {

inline constexpr std::uint64_t kRetentionProjectBudgetBytes = 268'435'456;

// "pypi retention does not support selector {name}" for the first of source,
// cached or orphan in the keep list, then in the expire list; none otherwise.
std::optional<std::string> check_retention_selector(const driver::retention::RetentionPolicy& policy);

// One stored file of a project.
struct RetentionCandidate {
  std::string resource;
  std::optional<std::string> group;  // release version
  std::string artifact;
  std::string digest;  // empty when unknown
  std::optional<std::string> source;
  driver::retention::RetentionClass retention_class = driver::retention::RetentionClass::Hosted;
  driver::retention::ArtifactVisibility visibility = driver::retention::ArtifactVisibility::Active;
  std::optional<std::int64_t> time;  // Unix seconds
  std::uint64_t size = 0;
  std::uint64_t group_position = 0;  // filled in by the decision
};

// The candidates of the project being collected.
struct ProjectCandidates {
  std::optional<std::int64_t> evaluated_at;
  const driver::retention::RetentionPolicy* policy = nullptr;
  std::uint64_t budget = kRetentionProjectBudgetBytes;
  std::uint64_t skip = 0;  // candidates a resumed page has emitted already
  std::optional<std::string> project;
  std::vector<RetentionCandidate> candidates;
  std::uint64_t estimate = 0;  // bytes charged so far
};

using RetentionSink = std::function<driver::retention::PlanStep(driver::retention::RetentionDecision)>;

// Takes the project out of `acc` (nothing to do without one), orders and
// decides its candidates, drops the first `skip` of them and emits the rest;
// the sink's stop is answered at once. A project over its budget fails with
// "retention plan for project {p} exceeds the {budget}-byte per-project memory
// budget" and emits nothing.
driver::retention::PlanStep scan_retention_candidates(ProjectCandidates& acc, const RetentionSink& sink);

class PypiRetention final : public index::EcosystemService, public driver::retention::RetentionDriver {
 public:
  driver::retention::PlanStep check_policy(const driver::retention::RetentionPolicy& policy) const override;
  // Summary (policy fingerprint, the repository's policy input generations)
  // first, then every upload row of the repository as a candidate. Failures:
  // "retention scan cancelled", "corrupt upload record {project/rest}: {why}",
  // the budget text, the store's text.
  driver::retention::PlanStep plan(
      const driver::retention::RetentionPlanContext& context,
      const std::function<driver::retention::PlanStep(const driver::retention::RetentionSummary&)>& open_snapshot,
      const RetentionSink& emit) const override;
};

}  // namespace didiz::pypi
