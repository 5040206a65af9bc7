#include "driver/repair/artifact_repair_job.hpp"

#include <limits>

#include "driver/jobs/job_host.hpp"
#include "driver/repair/artifact_repair.hpp"
#include "log/log.hpp"

namespace didiz::driver::repair {

namespace {

constexpr std::string_view kJobsTarget = "didiz_driver::jobs";

jobs::JobReport job_report(const ArtifactRepairReport& r) {
  jobs::JobReport out;
  out.processed = r.content.scanned + r.placement.scanned;
  out.changed = r.content.changed + r.placement.changed;
  return out;
}

}  // namespace

jobs::JobDefinition ArtifactPlacementRepairJob::definition() const {
  return jobs::JobDefinition{std::nullopt, jobs::JobKind::fixed(kArtifactPlacementRepairKind), std::nullopt};
}

boost::asio::awaitable<jobs::JobResult> ArtifactPlacementRepairJob::run(jobs::JobContext context) const {
  if (context.cancel.is_cancelled()) co_return jobs::JobOutcome::cancelled();
  storage::meta::AsyncMetaStore meta(context.app->meta, *context.app->pool);
  // A batch beyond the address space is out of range just as 1001 is.
  const std::size_t batch = batch_ > std::numeric_limits<std::size_t>::max() ? 0 : static_cast<std::size_t>(batch_);
  auto result = co_await run_artifact_placement_repair(blobs_, meta, batch, context.cancel);
  if (result) {
    DIDIZ_INFO(kJobsTarget, "artifact placement repair page", {"report", result->debug()});
    co_return jobs::JobOutcome::succeeded(job_report(*result));
  }
  const ArtifactRepairFailure& failed = *result.error();
  const std::string text = failed.error.text();
  DIDIZ_INFO(kJobsTarget, "artifact placement repair page stopped", {"report", failed.report.debug()},
             {"error", text});
  auto partial = job_report(failed.report);
  if (failed.error.kind() == ArtifactRepairError::Kind::Cancelled) co_return jobs::JobOutcome::cancelled(partial);
  co_return std::unexpected(jobs::JobFailure{partial, text, kArtifactPlacementRepairKind});
}

}  // namespace didiz::driver::repair
