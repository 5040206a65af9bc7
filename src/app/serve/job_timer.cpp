#include "app/serve/job_timer.hpp"
// g++ 12 reports Asio's coroutine frame allocator as mismatched; it is not.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <queue>
#include <tuple>
#include <variant>

#include "driver/jobs/history_cleanup.hpp"
#include "driver/scheduled_maintenance.hpp"
#include "log/log.hpp"

namespace didiz::app::serve {
namespace {

namespace asio = boost::asio;
using TimePoint = std::chrono::steady_clock::time_point;
constexpr std::string_view kTarget = "didiz_driver::jobs::timer";

// `from` + `interval`, or the end of time when that is out of range.
TimePoint later(TimePoint from, std::chrono::seconds interval) {
  const auto room = TimePoint::max() - from;
  if (std::chrono::duration_cast<std::chrono::seconds>(room) <= interval) return TimePoint::max();
  return from + interval;
}

// Queue order: deadline, then position; housekeeping sorts after every
// configured schedule.
struct Firing {
  TimePoint deadline;
  std::size_t position;  // schedules.size() for housekeeping
  bool operator>(const Firing& o) const { return std::tie(deadline, position) > std::tie(o.deadline, o.position); }
};

}  // namespace

asio::awaitable<void> run_timer_loop(std::vector<std::chrono::seconds> intervals,
                                     std::function<void(std::size_t schedule)> fire,
                                     std::shared_ptr<const core::env::Clock> clock, SleepUntil sleep_until) {
  const std::size_t housekeeping = intervals.size();
  std::priority_queue<Firing, std::vector<Firing>, std::greater<>> queue;
  const TimePoint start = clock->monotonic();
  for (std::size_t i = 0; i < intervals.size(); ++i) queue.push({later(start, intervals[i]), i});
  queue.push({start, housekeeping});
  while (!queue.empty()) {
    const Firing next = queue.top();
    queue.pop();
    const bool due = co_await sleep_until(next.deadline);
    if (!due) co_return;
    fire(next.position == housekeeping ? kHousekeeping : next.position);
    const auto interval = next.position == housekeeping ? kHousekeepingInterval : intervals[next.position];
    TimePoint rearm = later(next.deadline, interval);
    const TimePoint now = clock->monotonic();
    if (rearm <= now) rearm = later(now, interval);
    queue.push({rearm, next.position});
  }
}

SleepUntil steady_sleep(core::async::CancellationToken token) {
  return [token](TimePoint deadline) -> asio::awaitable<bool> {
    using namespace asio::experimental::awaitable_operators;
    if (token.is_cancelled()) co_return false;
    asio::steady_timer timer(co_await asio::this_coro::executor);
    timer.expires_at(deadline);
    auto cancelled = token.cancelled();
    auto woke = co_await (std::move(cancelled) || timer.async_wait(asio::use_awaitable));
    co_return woke.index() == 1 && !token.is_cancelled();
  };
}

asio::awaitable<void> run_job_timer(std::vector<config::resolve::JobSchedule> schedules,
                                    std::shared_ptr<const driver::jobs::JobHost> host,
                                    std::shared_ptr<driver::jobs::JobScheduler> scheduler,
                                    storage::blob::BlobStorage blobs, std::shared_ptr<const core::env::Clock> clock,
                                    core::async::CancellationToken token) {
  std::vector<std::chrono::seconds> intervals;
  for (const auto& s : schedules) intervals.emplace_back(s.interval.count());
  auto fire = [&](std::size_t position) {
    if (position == kHousekeeping) {
      // Refusals (a run already going, a full queue) are retried at the next
      // firing; the timer never waits on a job.
      (void)scheduler->submit(std::make_shared<driver::jobs::JobHistoryCleanupJob>(kJobHistoryKeep));
      (void)driver::submit_write_ledger_reap(*scheduler);
      return;
    }
    const auto& schedule = schedules[position];
    const std::string kind = schedule.kind_name();
    DIDIZ_DEBUG(kTarget, "schedule fired", {"job", kind});
    if (std::holds_alternative<config::resolve::CacheMaintenanceJob>(schedule.job)) {
      (void)driver::submit_cache_maintenance(*scheduler, *host, blobs);
      return;
    }
    // Ecosystem and distributed jobs are built by their own layers, which
    // this node does not run yet: refuse visibly, keep the schedule armed.
    DIDIZ_ERROR(kTarget, "scheduled job rejected", {"job", kind},
                {"error", "no job source on this node builds " + kind});
  };
  co_await run_timer_loop(std::move(intervals), fire, std::move(clock), steady_sleep(std::move(token)));
}

}  // namespace didiz::app::serve
