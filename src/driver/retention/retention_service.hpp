#pragma once
// RetentionService: the retention member of the administrative services.
//
// try_acquire() hands out the per-repository admission permit (at most two
// plans or exports per repository; none means "too many concurrent retention
// plans for this repository"). plan() runs one page (blocking: call it on the
// blocking pool). export_plan() streams a whole plan as JSON lines: it starts
// the plan on one blocking-pool thread, which owns the permit until the plan
// ends, waits for the snapshot's announcement and answers the summary with
// the line stream; a plan that fails before its snapshot answers its error
// and streams nothing.
//
// The export lines are a summary line ({"summary":{...}}) first, then one
// record line per decision, each a compact JSON object and "\n". At most 8
// lines wait between the plan and the client; the plan's thread blocks while
// the client is slower, and stops at its next line once the client is gone.
//
// Thread-safety: all methods may be called from any thread; export_plan() on
// the async runtime.

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/async/blocking_pool.hpp"
#include "core/async/bounded_channel.hpp"
#include "driver/retention/export_worker.hpp"
#include "driver/retention/permits.hpp"
#include "driver/retention/plan_runner.hpp"
#include "storage/meta/store.hpp"

namespace didiz::driver::retention {

inline constexpr std::string_view kTooManyRetentionPlans = "too many concurrent retention plans for this repository";

// The line that opens an export: {"summary":{"policy_version":...,"frontier":{...}}} and "\n".
std::string encode_plan_summary_line(const RetentionSummary& summary);
// One decision's record line; optional keys only when present, and
// `retained_groups` only when not empty.
std::string encode_plan_record_line(const RetentionDecision& decision);

struct RetentionExport {
  RetentionSummary summary;
  // The lines in order; an error item ends a plan that failed after it began
  // streaming. Closed and empty: the stream is complete.
  core::async::bounded::Receiver<ExportRow> lines;
};

class RetentionService {
 public:
  RetentionService(std::shared_ptr<RetentionPermits> permits, core::async::BlockingPool& pool)
      : permits_(std::move(permits)), pool_(&pool) {}

  // Never waits; none while the repository holds its limit of permits.
  std::optional<RetentionPermit> try_acquire(std::string_view repository) const {
    return permits_->try_acquire(repository);
  }

  // One page; blocks until the driver returns.
  std::expected<RetentionPlanPage, RetentionPlanError> plan(
      const storage::meta::MetaStore& store, const RetentionDriver& driver, const RetentionPlanParams& params,
      const std::atomic<bool>& cancel, const std::function<PlanStep(const RetentionSummary&)>& snapshot_sink,
      const std::function<PlanStep(const RetentionDecision&)>& decision_sink) const {
    return run_retention_plan(store, driver, params, cancel, snapshot_sink, decision_sink);
  }

  // The whole remaining plan (the params' limit is ignored; a cursor's
  // after, evaluation time and expected summary still apply).
  boost::asio::awaitable<std::expected<RetentionExport, RetentionPlanError>> export_plan(
      std::shared_ptr<const RetentionDriver> driver, storage::meta::MetaStore store, RetentionPlanParams params,
      RetentionPermit permit) const;

  const std::shared_ptr<RetentionPermits>& permits() const { return permits_; }

 private:
  std::shared_ptr<RetentionPermits> permits_;
  core::async::BlockingPool* pool_;
};

}  // namespace didiz::driver::retention
