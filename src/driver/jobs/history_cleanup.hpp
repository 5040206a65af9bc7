#pragma once
// The job_history_cleanup job: trims the durable job-run history to the
// newest `keep` rows, oldest finished rows first, at most 128 per write
// transaction, never deleting a run that is still running (one pass is the
// store's prune_job_runs_pass, one pass per blocking-pool task, so
// cancellation is seen between passes). Its own runs are not recorded.
//
// Thread-safety: immutable; share freely.

#include <cstdint>

#include "driver/jobs/job.hpp"

namespace didiz::driver::jobs {

class JobHistoryCleanupJob : public Job {
 public:
  explicit JobHistoryCleanupJob(std::uint64_t keep) : keep_(keep) {}
  std::string_view kind() const override { return "job_history_cleanup"; }
  std::string_view scope() const override { return {}; }
  JobDefinition definition() const override { return {}; }
  boost::asio::awaitable<JobResult> run(JobContext context) const override;

 private:
  std::uint64_t keep_;
};

}  // namespace didiz::driver::jobs
