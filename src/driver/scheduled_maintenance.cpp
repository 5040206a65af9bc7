#include "driver/scheduled_maintenance.hpp"

#include "driver/jobs/maintenance_jobs.hpp"
#include "driver/repair/artifact_repair_job.hpp"
#include "driver/write_ledger_reap.hpp"

namespace didiz::driver {

namespace {

MaintenanceSubmission submit(const jobs::JobScheduler& scheduler, std::shared_ptr<const jobs::Job> job) {
  auto admitted = scheduler.submit(job);
  return MaintenanceSubmission{std::move(job), admitted};
}

}  // namespace

std::vector<MaintenanceSubmission> submit_cache_maintenance(const jobs::JobScheduler& scheduler,
                                                            const jobs::JobHost& host,
                                                            const storage::blob::BlobStorage& blobs) {
  std::vector<MaintenanceSubmission> out;
  out.push_back(submit(scheduler, std::make_shared<const repair::ArtifactPlacementRepairJob>(
                                      blobs, repair::kScheduledRepairBatch)));
  for (const auto& [ecosystem, reclaimer] : host.idle_reclaimers) {
    out.push_back(submit(scheduler, std::make_shared<const jobs::IdleReclaimJob>(ecosystem, reclaimer)));
  }
  for (const auto& [ecosystem, finalizer] : host.intent_finalizers) {
    out.push_back(submit(scheduler, std::make_shared<const jobs::IntentFinalizeJob>(ecosystem, finalizer)));
  }
  for (const auto& [ecosystem, refresher] : host.cache_refreshers) {
    out.push_back(submit(scheduler, std::make_shared<const jobs::CacheRefreshJob>(ecosystem, refresher)));
  }
  return out;
}

MaintenanceSubmission submit_write_ledger_reap(const jobs::JobScheduler& scheduler) {
  return submit(scheduler, std::make_shared<const WriteLedgerReapJob>(kScheduledWriteLedgerReapBatch));
}

}  // namespace didiz::driver
