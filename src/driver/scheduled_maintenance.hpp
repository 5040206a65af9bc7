#pragma once
// What the node's job timer hands the scheduler when its maintenance
// schedules fire.
//
// The cache-maintenance schedule expands into one artifact_placement_repair
// job (a page of 256 digests each way over the node's blob store), then one
// idle_reclaim job per ecosystem with an idle reclaimer, then one
// intent_finalize job per ecosystem with an intent finalizer, then one
// cache_refresh job per ecosystem with a cache refresher, each ecosystem in
// name order. The write-ledger schedule submits write_ledger_reap with a batch
// of 128. A job object is made for one submission; the scheduler's refusal
// (conflict, full queue, shutdown) is reported back per job and the rest are
// still submitted.
//
// Thread-safety: free functions; the scheduler synchronises itself.

#include <expected>
#include <memory>
#include <vector>

#include "driver/jobs/job_host.hpp"
#include "driver/jobs/scheduler.hpp"
#include "storage/blob/storage.hpp"

namespace didiz::driver {

struct MaintenanceSubmission {
  std::shared_ptr<const jobs::Job> job;
  std::expected<void, jobs::SubmitError> admitted;
};

std::vector<MaintenanceSubmission> submit_cache_maintenance(const jobs::JobScheduler& scheduler,
                                                            const jobs::JobHost& host,
                                                            const storage::blob::BlobStorage& blobs);

MaintenanceSubmission submit_write_ledger_reap(const jobs::JobScheduler& scheduler);

}  // namespace didiz::driver
