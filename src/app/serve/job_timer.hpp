#pragma once
// The node-local job timer: turns the configured job schedules into job
// submissions on the node's scheduler, beside one built-in housekeeping
// schedule.
//
// One sleep serves every schedule: the firings wait in a queue ordered by
// deadline, then by schedule position (so on equal deadlines configured
// schedules fire in configuration order, before housekeeping). Configured
// schedule i first fires one full interval after start; housekeeping fires
// at once and then every 60 s. After a firing the schedule is rearmed at
// deadline + interval, or, when the timer fell behind (that is not later than
// the clock read after the submissions), one interval after that reading:
// missed periods are skipped, never fired in a burst. A deadline beyond the
// clock's range is clamped to the end of time (the schedule never fires).
//
// The timer does not run jobs; it calls `fire` with the schedule's position
// (kHousekeeping for housekeeping) and ends when `sleep_until` answers false
// (cancelled).
//
// Thread-safety: one coroutine; the actions are called from it.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

#include "config/resolve/resolved_config.hpp"
#include "core/async/cancellation_token.hpp"
#include "core/env/clock.hpp"
#include "driver/jobs/job_host.hpp"
#include "driver/jobs/scheduler.hpp"
#include "storage/blob/storage.hpp"

namespace didiz::app::serve {

inline constexpr std::chrono::seconds kHousekeepingInterval{60};
inline constexpr std::uint64_t kJobHistoryKeep = 10000;
inline constexpr std::size_t kHousekeeping = static_cast<std::size_t>(-1);

// Waits until the monotonic `deadline`; false when cancelled first.
using SleepUntil = std::function<boost::asio::awaitable<bool>(std::chrono::steady_clock::time_point deadline)>;

boost::asio::awaitable<void> run_timer_loop(std::vector<std::chrono::seconds> intervals,
                                            std::function<void(std::size_t schedule)> fire,
                                            std::shared_ptr<const core::env::Clock> clock, SleepUntil sleep_until);

// A steady-timer sleep that ends early, answering false, when `token` is
// cancelled.
SleepUntil steady_sleep(core::async::CancellationToken token);

// The timer over the node's scheduler: housekeeping submits
// job_history_cleanup (10000 kept) then write_ledger_reap (128); a
// cache_maintenance schedule submits its expansion; a schedule whose job the
// node cannot build logs "scheduled job rejected" and stays armed.
// Submissions are fire-and-forget.
boost::asio::awaitable<void> run_job_timer(std::vector<config::resolve::JobSchedule> schedules,
                                           std::shared_ptr<const driver::jobs::JobHost> host,
                                           std::shared_ptr<driver::jobs::JobScheduler> scheduler,
                                           storage::blob::BlobStorage blobs,
                                           std::shared_ptr<const core::env::Clock> clock,
                                           core::async::CancellationToken token);

}  // namespace didiz::app::serve
