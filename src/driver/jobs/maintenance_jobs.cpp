// g++ 12 mistakes Asio's recycled coroutine-frame allocator for a mismatched
// new/delete pair in every coroutine here; the pairing is Asio's own.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "driver/jobs/maintenance_jobs.hpp"

#include <fmt/format.h>

#include "driver/jobs/job_host.hpp"
#include "log/log.hpp"

namespace didiz::driver::jobs {

namespace {
constexpr std::string_view kJobsTarget = "didiz_driver::jobs";
}

std::string RefreshSweep::debug() const {
  return fmt::format("RefreshSweep {{ checked: {}, changed: {} }}", checked, changed);
}

boost::asio::awaitable<JobResult> IdleReclaimJob::run(JobContext context) const {
  if (context.cancel.is_cancelled()) co_return JobOutcome::cancelled();
  auto reclaiming = reclaimer_->reclaim_idle(context.app);
  const std::uint64_t n = co_await std::move(reclaiming);
  if (n > 0) DIDIZ_INFO(kJobsTarget, "idle resources reclaimed", {"ecosystem", ecosystem_}, {"reclaimed", n});
  co_return JobOutcome::succeeded(JobReport{n, n, 0, 0});
}

boost::asio::awaitable<JobResult> IntentFinalizeJob::run(JobContext context) const {
  if (context.cancel.is_cancelled()) co_return JobOutcome::cancelled();
  auto finalizing = finalizer_->finalize_admitted(context.app);
  const std::uint64_t n = co_await std::move(finalizing);
  if (n > 0) DIDIZ_INFO(kJobsTarget, "admitted writes finalized at home", {"ecosystem", ecosystem_}, {"finalized", n});
  co_return JobOutcome::succeeded(JobReport{n, n, 0, 0});
}

boost::asio::awaitable<JobResult> CacheRefreshJob::run(JobContext context) const {
  if (context.cancel.is_cancelled()) co_return JobOutcome::cancelled();
  auto sweeping = refresher_->refresh_sweep(context.app);
  auto sweep = co_await std::move(sweeping);
  if (!sweep) co_return std::unexpected(JobFailure{std::nullopt, sweep.error().message(), "cache_refresh"});
  if (sweep->checked > 0)
    DIDIZ_INFO(kJobsTarget, "background refresh sweep", {"ecosystem", ecosystem_}, {"sweep", sweep->debug()});
  co_return JobOutcome::succeeded(JobReport{sweep->checked, sweep->changed, 0, 0});
}

boost::asio::awaitable<JobResult> SearchRebuildJob::run(JobContext context) const {
  // No early cancel check: the rebuild learns of it at its first progress call.
  std::uint64_t last_indexed = 0;
  SearchEngine::Progress progress = [cancel = context.cancel, &last_indexed](std::uint64_t indexed,
                                                                             std::uint64_t total) {
    if (cancel.is_cancelled()) return true;
    if (indexed != last_indexed) {
      last_indexed = indexed;
      DIDIZ_INFO(kJobsTarget, "search rebuild progress", {"indexed", indexed}, {"total", total});
    }
    return false;
  };
  if (!context.app->search)
    co_return std::unexpected(JobFailure{std::nullopt, "search is not configured", "search_rebuild"});
  auto rebuilding = context.app->search->rebuild(context.app, chunk_size_, std::move(progress));
  auto done = co_await std::move(rebuilding);
  if (!done) co_return std::unexpected(JobFailure{std::nullopt, done.error().message(), "search_rebuild"});
  if (done->cancelled) co_return JobOutcome::cancelled(JobReport{done->indexed, 0, 0, 0});
  co_return JobOutcome::succeeded(JobReport{done->indexed, done->indexed, 0, 0});
}

}  // namespace didiz::driver::jobs
