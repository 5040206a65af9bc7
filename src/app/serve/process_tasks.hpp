#pragma once
// The background tasks of a serving node and the start-up closing of job runs
// an earlier process left running, over the serving state the build made.
//
// node_process_tasks answers the tasks in their start order, each a
// ProcessTask of the server run (server_run.hpp):
//   - "webhook delivery", when the state has webhook targets: starts the
//     delivery worker (or only wakes one already running, and then reports
//     nothing at shutdown); stopped by its own signal, not by the token;
//   - "local scheduler", when the jobs mode is "local": a job scheduler with
//     the fixed limits (4 workers, queue 128, 4 per kind, 1 per scope, 30 s
//     grace) whose counters join the metrics endpoint, driven by the job
//     timer with the configured schedules; on cancellation the timer ends and
//     the scheduler's runs are drained within the grace;
//   - "journal retention": checkpoint publication and journal pruning;
//   - "cache warming", once per upstream-backed index that is not offline, in
//     index order, over the index's upstream client (cache_warming.hpp).
// A read-only node gets none; the server run also starts none there.
//
// The checkpoint identity of a node without the distributed layer is source
// "local", protocol and schema version 1. Journal retention's checkpoint
// hook asks every registered ecosystem driver, in name order, for the blob
// digests its records reference and answers them together; a driver's
// failure stops it with "ecosystem driver <name>" over that failure.
//
// close_interrupted_job_runs closes, in one write transaction, every job run
// still recorded as running, with the state's clock as the finish time and
// the message "node restarted before the job finished".
//
// Thread-safety: call from the server run's coroutine; the tasks run on the
// given executor and their blocking work on the state's pool.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <memory>
#include <vector>

#include "app/serve/server_run.hpp"
#include "app/serving_state_build.hpp"
#include "config/resolve/resolved_config.hpp"
#include "driver/jobs/scheduler.hpp"
#include "storage/meta/checkpoint_publish.hpp"
#include "storage/meta/records.hpp"

namespace didiz::app::serve {

inline constexpr driver::jobs::SchedulerLimits kNodeSchedulerLimits{
    .workers = 4, .queue_capacity = 128, .per_kind = 4, .per_scope = 1, .shutdown_grace = std::chrono::seconds(30)};

// The blob references of the published contents, from the state's drivers.
storage::meta::CheckpointScanner checkpoint_hook(std::shared_ptr<const driver::state::AppState> state);

// The identity of checkpoints published by a node without the distributed layer.
storage::meta::CheckpointIdentity local_checkpoint_identity();

std::vector<ProcessTask> node_process_tasks(std::shared_ptr<const ServingState> serving,
                                            const config::resolve::ResolvedConfig& config,
                                            boost::asio::any_io_executor executor);

// Answers how many runs it closed.
boost::asio::awaitable<core::Result<std::uint64_t>> close_interrupted_job_runs(const ServingState& serving);

}  // namespace didiz::app::serve
