// g++ 12 mistakes Asio's recycled coroutine-frame allocator for a mismatched
// new/delete pair in every coroutine here; the pairing is Asio's own.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "driver/jobs/history_cleanup.hpp"

#include "driver/jobs/job_host.hpp"
#include "storage/meta/records/job_run.hpp"

namespace didiz::driver::jobs {

namespace meta = storage::meta;

boost::asio::awaitable<JobResult> JobHistoryCleanupJob::run(JobContext context) const {
  std::uint64_t total = 0;
  for (;;) {
    if (context.cancel.is_cancelled()) co_return JobOutcome::cancelled(JobReport{total, total, 0, 0});
    auto pass = [store = context.app->meta, keep = keep_] { return meta::prune_job_runs_pass(store, keep); };
    auto task = context.app->pool->spawn(std::move(pass));
    auto done = co_await task.join();
    if (!done) co_return std::unexpected(JobFailure{std::nullopt, done.error().message, "storage"});
    if (!*done) co_return std::unexpected(JobFailure{std::nullopt, done->error().text(), "storage"});
    if (**done == 0) co_return JobOutcome::succeeded(JobReport{total, total, 0, 0});
    total += **done;
  }
}

}  // namespace didiz::driver::jobs
