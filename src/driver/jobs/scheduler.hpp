#pragma once
// JobScheduler: admits node-local jobs under fixed limits and runs them.
//
// submit() never waits: it refuses a job whose kind and scope are already
// admitted ("a matching node-local job is already running"), a job beyond the
// queue capacity ("the node-local job queue is full"), and every job once
// shutdown has begun ("the node-local job scheduler is shutting down"); an
// admitted job becomes one run task. A run waits for a worker permit, then
// its kind's and its scope's permits, records a durable attempt when the job
// asks for one, runs the job under its guard, records and logs the outcome,
// counts it and answers the submitter.
//
// Every permit, the active-set entry and the running-job registry entry a run
// holds is an RAII object: a run torn down at any await (abort_runs()) leaves
// none of them behind, so the same kind and scope is admitted again at once.
//
// Thread-safety: a cheap handle; copies share one scheduler. submit() must be
// called from a thread running the scheduler's executor or any thread (it
// only posts the run task).

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/async/oneshot.hpp"
#include "core/async/task_tracker.hpp"
#include "driver/error.hpp"
#include "driver/jobs/job.hpp"
#include "driver/jobs/job_host.hpp"
#include "driver/jobs/job_metrics.hpp"

namespace didiz::driver::jobs {

struct SchedulerLimits {
  std::uint64_t workers = 4;
  std::uint64_t queue_capacity = 128;
  std::uint64_t per_kind = 4;
  std::uint64_t per_scope = 1;
  std::chrono::nanoseconds shutdown_grace = std::chrono::seconds(30);
};

enum class SubmitError : std::uint8_t { Conflict = 1, QueueFull = 2, ShuttingDown = 3 };
std::string_view submit_error_text(SubmitError error);

inline constexpr std::string_view kJobPanicCode = "job_panic";
inline constexpr std::string_view kJobPanicText = "node-local job panicked";
inline constexpr std::string_view kAttemptMissingText = "durable job attempt disappeared before completion";
inline constexpr std::string_view kAttemptNotRunningText = "durable job attempt finished outside its active runner";
inline constexpr std::string_view kShutdownGraceText = "node-local jobs did not finish within the shutdown grace period";

// What a submitter receives: the outcome, or why there is none (a refusal, a
// run torn down, or the run's failure with its text).
using JobReply = std::expected<JobOutcome, DriverError>;

namespace detail {
struct SchedulerCore;
}

class JobScheduler {
 public:
  JobScheduler(std::shared_ptr<const JobHost> host, boost::asio::any_io_executor executor, SchedulerLimits limits);

  std::expected<void, SubmitError> submit(std::shared_ptr<const Job> job,
                                          std::optional<core::async::oneshot::Sender<JobReply>> reply = std::nullopt) const;
  // Submits and waits for the run's answer; a refusal answers its text.
  boost::asio::awaitable<JobReply> submit_and_wait(std::shared_ptr<const Job> job) const;
  // Cancels every run, stops admission and waits for the runs, at most the
  // shutdown grace; past it logs the grace warning once and returns.
  boost::asio::awaitable<void> shutdown() const;
  // Tears every run task down at its current await (for a process going away
  // after the grace ran out). Runs end without an answer to their submitter.
  void abort_runs() const;

  const std::shared_ptr<JobCounters>& counters() const;
  // Runs admitted and not yet ended.
  std::size_t runs() const;

 private:
  std::shared_ptr<detail::SchedulerCore> core_;
  core::async::TaskTracker tracker_;
  std::chrono::nanoseconds shutdown_grace_;
};

}  // namespace didiz::driver::jobs
