#include "driver/jobs/scheduled_job.hpp"

#include "core/invariant.hpp"
#include "driver/jobs/maintenance_jobs.hpp"

namespace didiz::driver::jobs {

DriverResult<std::shared_ptr<const Job>> instantiate_scheduled_job(const ScheduledJobEntry& entry,
                                                                   const JobTimerContext& context) {
  const auto* factory = std::get_if<std::shared_ptr<const JobFactory>>(&entry);
  if (factory == nullptr) return std::unexpected(DriverError::not_instantiable(kCacheMaintenanceExpands));
  if (*factory == nullptr) core::invariant_failed("a scheduled job entry carries its factory");
  return (*factory)->build(context);
}

std::vector<std::shared_ptr<const Job>> cache_maintenance_jobs(const JobHost& host) {
  std::vector<std::shared_ptr<const Job>> jobs;
  for (const auto& [ecosystem, reclaimer] : host.idle_reclaimers)
    jobs.push_back(std::make_shared<IdleReclaimJob>(ecosystem, reclaimer));
  for (const auto& [ecosystem, finalizer] : host.intent_finalizers)
    jobs.push_back(std::make_shared<IntentFinalizeJob>(ecosystem, finalizer));
  for (const auto& [ecosystem, refresher] : host.cache_refreshers)
    jobs.push_back(std::make_shared<CacheRefreshJob>(ecosystem, refresher));
  return jobs;
}

}  // namespace didiz::driver::jobs
