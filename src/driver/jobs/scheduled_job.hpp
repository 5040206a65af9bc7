#pragma once
// Turning a scheduled job entry into a runnable job.
//
// A schedule entry is either the cache-maintenance entry, which carries
// nothing and is expanded by the job timer into one job per installed
// ecosystem capability (cache_maintenance_jobs()), or an entry carrying a
// shared factory that builds its job. instantiate_scheduled_job() refuses
// the cache-maintenance entry ("cache maintenance expands through installed
// drivers"), guarding every path other than the timer's expansion.
//
// Thread-safety: factories are immutable and shared; the functions are pure
// apart from what a factory does.

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "driver/error.hpp"
#include "driver/jobs/job.hpp"
#include "driver/jobs/job_host.hpp"

namespace didiz::driver::jobs {

inline constexpr std::string_view kCacheMaintenanceExpands = "cache maintenance expands through installed drivers";

// What the job timer hands a factory.
struct JobTimerContext {
  std::shared_ptr<const JobHost> host;
};

// Builds the job of one schedule entry, or answers why it cannot (an
// ecosystem factory's own failures are of the Ecosystem kind).
class JobFactory {
 public:
  virtual ~JobFactory() = default;
  virtual DriverResult<std::shared_ptr<const Job>> build(const JobTimerContext& context) const = 0;
};

struct CacheMaintenanceEntry {};
using ScheduledJobEntry = std::variant<CacheMaintenanceEntry, std::shared_ptr<const JobFactory>>;

// The factory's answer unchanged; the refusal above (NotInstantiable) for
// cache maintenance.
DriverResult<std::shared_ptr<const Job>> instantiate_scheduled_job(const ScheduledJobEntry& entry,
                                                                   const JobTimerContext& context);

// The per-ecosystem part of a cache-maintenance firing: an idle_reclaim job
// for every ecosystem with an idle reclaimer, then an intent_finalize job for
// every ecosystem with an intent finalizer, then a cache_refresh job for
// every ecosystem with a cache refresher, each in ecosystem-name order. (The
// timer submits the placement repair job before these.)
std::vector<std::shared_ptr<const Job>> cache_maintenance_jobs(const JobHost& host);

}  // namespace didiz::driver::jobs
