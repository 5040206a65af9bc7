#pragma once
// The job_history_cleanup job: trims the durable job-run history to the
// newest `keep` rows, oldest finished rows first, at most 128 per write
// transaction, never deleting a run that is still running. Its own runs are
// not recorded. Store work runs on the blocking pool.
//
// Thread-safety: immutable; share freely.

#include <cstdint>

#include "driver/jobs/job.hpp"
#include "storage/meta/store.hpp"

namespace didiz::driver::jobs {

inline constexpr std::size_t kHistoryCleanupBatch = 128;

// One pass: deletes up to 128 of the oldest finished rows beyond `keep` in one
// write transaction; answers how many it deleted (0: nothing left to do).
storage::meta::MetaResult<std::uint64_t> cleanup_job_history_pass(const storage::meta::MetaStore& store,
                                                                  std::uint64_t keep);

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
