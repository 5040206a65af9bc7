#pragma once
// The retention plan runner: lets an ecosystem's RetentionDriver plan one
// repository from exactly one snapshot, enforces the driver contract, cuts
// the decisions into pages and detects a repository that changed between two
// pages of one plan (the snapshot differs from the cursor's summary).
//
// run_retention_plan blocks until the driver returns: run it on the blocking
// pool, never on an I/O thread. The driver and both sinks run on that thread.
//
// Thread-safety: one call per thread; `cancel` is shared with the requester.

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "driver/error.hpp"
#include "driver/retention/plan_records.hpp"
#include "driver/retention/policy.hpp"
#include "storage/meta/store.hpp"

namespace didiz::driver::retention {

enum class RetentionClass : std::uint8_t { Hosted, Cached, Generated, Trash };
enum class RetentionOutcome : std::uint8_t { Retain, Remove };

struct RetentionDecision {
  std::string resource;
  std::optional<std::string> group;
  std::string artifact;
  std::string digest;
  RetentionClass retention_class = RetentionClass::Hosted;
  ArtifactVisibility visibility = ArtifactVisibility::Active;
  std::optional<std::string> source;
  std::uint64_t bytes = 0;
  RetentionOutcome outcome = RetentionOutcome::Retain;
  std::optional<std::string> rule;
  std::vector<std::string> retained_groups;
};

struct RetentionPlanContext {
  std::optional<std::int64_t> evaluated_at;
  const storage::meta::MetaStore* store = nullptr;
  std::string repository;
  const RetentionPolicy* policy = nullptr;
  const std::atomic<bool>* cancel = nullptr;
  std::uint64_t after = 0;
};

// A callback's or driver's failure: a sink that stops taking answers the
// Interrupted kind with its reason, a driver its own failure (Store or
// Ecosystem kind).
using PlanStep = std::expected<void, DriverError>;

class RetentionDriver {
 public:
  virtual ~RetentionDriver() = default;
  virtual PlanStep check_policy(const RetentionPolicy& policy) const = 0;
  virtual PlanStep plan(const RetentionPlanContext& context,
                        const std::function<PlanStep(const RetentionSummary&)>& open_snapshot,
                        const std::function<PlanStep(RetentionDecision)>& emit) const = 0;
};

struct RetentionPlanParams {
  std::optional<std::int64_t> evaluated_at;
  std::optional<std::uint64_t> limit;
  std::optional<RetentionSummary> expected_summary;
  std::string repository;
  std::string ecosystem;
  RetentionPolicy policy;
  std::uint64_t after = 0;
};

struct RetentionPlanPage {
  std::optional<std::string> next_cursor;
  RetentionSummary summary;
  std::uint64_t count = 0;
};

inline constexpr std::string_view kPageFull = "retention plan page is full";

std::expected<RetentionPlanPage, RetentionPlanError> run_retention_plan(
    const storage::meta::MetaStore& store, const RetentionDriver& driver, const RetentionPlanParams& params,
    const std::atomic<bool>& cancel, const std::function<PlanStep(const RetentionSummary&)>& snapshot_sink,
    const std::function<PlanStep(const RetentionDecision&)>& decision_sink);

}  // namespace didiz::driver::retention
