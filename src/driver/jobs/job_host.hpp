#pragma once
// JobHost: the parts of the serving state that the scheduler and the job
// bodies use, gathered in one object shared by reference count.
//
// The serving state owns one and hands it to its scheduler; an operator job
// command builds its own. The running-job registry and the recorder live here
// so the job-cancellation endpoint reaches the same registry the runs fill.
//
// Thread-safety: immutable after construction except for the internally
// synchronised registry; share freely.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "core/async/blocking_pool.hpp"
#include "driver/jobs/capabilities.hpp"
#include "driver/jobs/job_run_recorder.hpp"
#include "driver/jobs/ownership.hpp"
#include "driver/jobs/running_jobs.hpp"
#include "storage/meta/store.hpp"

namespace didiz::driver::jobs {

class JobHost {
 public:
  JobHost(storage::meta::MetaStore meta, core::async::BlockingPool& pool, std::function<std::int64_t()> clock)
      : meta(meta), pool(&pool), clock(std::move(clock)), recorder(std::move(meta)) {}

  std::int64_t now_unix() const { return clock(); }

  storage::meta::MetaStore meta;
  core::async::BlockingPool* pool;
  std::function<std::int64_t()> clock;  // whole Unix seconds
  JobRunRecorder recorder;
  RunningJobRegistry registry;
  std::shared_ptr<OwnershipService> ownership;  // none without the distributed layer
  std::shared_ptr<SearchEngine> search;
  // Capabilities by ecosystem name, registered by the ecosystem adapters.
  std::map<std::string, std::shared_ptr<IdleReclaimer>, std::less<>> idle_reclaimers;
  std::map<std::string, std::shared_ptr<IntentFinalizer>, std::less<>> intent_finalizers;
  std::map<std::string, std::shared_ptr<CacheRefresher>, std::less<>> cache_refreshers;
};

}  // namespace didiz::driver::jobs
