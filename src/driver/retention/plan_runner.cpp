#include "driver/retention/plan_runner.hpp"

#include <variant>

#include "driver/retention/plan_cursor.hpp"

namespace didiz::driver::retention {

std::expected<RetentionPlanPage, RetentionPlanError> run_retention_plan(
    const storage::meta::MetaStore& store, const RetentionDriver& driver, const RetentionPlanParams& params,
    const std::atomic<bool>& cancel, const std::function<PlanStep(const RetentionSummary&)>& snapshot_sink,
    const std::function<PlanStep(const RetentionDecision&)>& decision_sink) {
  bool opened = false;
  std::optional<RetentionSummary> summary;
  std::optional<RetentionPlanError> snapshot_error;
  std::optional<std::string> contract_violation;
  std::uint64_t count = 0;
  struct PageFull {};
  std::variant<std::monostate, PageFull, std::string> sink;

  const RetentionPlanContext context{params.evaluated_at, &store, params.repository, &params.policy, &cancel,
                                     params.after};
  auto on_snapshot = [&](const RetentionSummary& s) -> PlanStep {
    if (opened) {
      snapshot_error = RetentionPlanError::store_read("the retention driver opened more than one snapshot");
      return std::unexpected(DriverError::interrupted(kPageFull));
    }
    opened = true;
    if (params.expected_summary && *params.expected_summary != s) {
      snapshot_error = RetentionPlanError::stale_cursor();
      return std::unexpected(DriverError::interrupted(kPageFull));
    }
    auto taken = snapshot_sink(s);
    if (!taken) {
      snapshot_error = RetentionPlanError::interrupted(taken.error().message());
      return taken;
    }
    summary = s;
    return {};
  };
  auto on_decision = [&](RetentionDecision d) -> PlanStep {
    if (!opened) {
      contract_violation = "the retention driver emitted a decision before opening a snapshot";
      return std::unexpected(DriverError::interrupted(kPageFull));
    }
    if (params.limit && count >= *params.limit) {
      sink = PageFull{};
      return std::unexpected(DriverError::interrupted(kPageFull));
    }
    auto taken = decision_sink(d);
    if (!taken) {
      sink = taken.error().message();
      return taken;
    }
    ++count;
    return {};
  };
  const PlanStep result = driver.plan(context, on_snapshot, on_decision);

  if (cancel.load(std::memory_order_acquire)) return std::unexpected(RetentionPlanError::interrupted("request cancelled"));
  if (snapshot_error) return std::unexpected(std::move(*snapshot_error));
  if (contract_violation) return std::unexpected(RetentionPlanError::store_read(std::move(*contract_violation)));
  if (!summary) {
    return std::unexpected(RetentionPlanError::store_read(
        result ? std::string("the retention driver returned without opening a snapshot") : result.error().message()));
  }
  if (auto* m = std::get_if<std::string>(&sink)) return std::unexpected(RetentionPlanError::interrupted(*m));
  if (result) return RetentionPlanPage{std::nullopt, *summary, count};
  if (std::holds_alternative<PageFull>(sink)) {
    return RetentionPlanPage{write_retention_plan_cursor(params.repository, params.ecosystem, params.evaluated_at,
                                                         params.after + count, *summary),
                             *summary, count};
  }
  return std::unexpected(RetentionPlanError::store_read(result.error().message()));
}

}  // namespace didiz::driver::retention
