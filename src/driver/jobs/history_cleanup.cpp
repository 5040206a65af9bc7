// g++ 12 mistakes Asio's recycled coroutine-frame allocator for a mismatched
// new/delete pair in every coroutine here; the pairing is Asio's own.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "driver/jobs/history_cleanup.hpp"

#include <string>
#include <vector>

#include "core/try.hpp"
#include "driver/jobs/job_host.hpp"
#include "storage/meta/records/job_run.hpp"
#include "storage/meta/tables.hpp"

namespace didiz::driver::jobs {

namespace meta = storage::meta;

meta::MetaResult<std::uint64_t> cleanup_job_history_pass(const meta::MetaStore& store, std::uint64_t keep) {
  if (store.read_only()) return std::unexpected(meta::MetaError::read_only());
  auto txn = DIDIZ_TRY(store.begin_write());
  auto runs = DIDIZ_TRY(txn.open_write_table(meta::tables::kJobRun));
  std::uint64_t len = 0;
  DIDIZ_TRY_VOID(runs.range(std::nullopt, std::nullopt, false, [&](std::string_view, std::string_view) {
    ++len;
    return true;
  }));
  const std::uint64_t excess = len > keep ? len - keep : 0;
  const std::uint64_t batch = std::min<std::uint64_t>(excess, kHistoryCleanupBatch);
  std::vector<std::string> keys;
  std::optional<meta::MetaError> bad_row;
  if (batch > 0) {
    DIDIZ_TRY_VOID(runs.range(std::nullopt, std::nullopt, false, [&](std::string_view key, std::string_view value) {
      auto record = meta::JobRunRecord::from_json(value);
      if (!record) {
        bad_row = record.error();
        return false;
      }
      if (record->state != meta::JobRunState::kRunning) keys.emplace_back(key);
      return keys.size() < batch;
    }));
  }
  if (bad_row) return std::unexpected(std::move(*bad_row));
  for (const auto& key : keys) DIDIZ_TRY_VOID(runs.remove(key));
  DIDIZ_TRY_VOID(txn.commit());
  return keys.size();
}

boost::asio::awaitable<JobResult> JobHistoryCleanupJob::run(JobContext context) const {
  std::uint64_t total = 0;
  for (;;) {
    if (context.cancel.is_cancelled()) co_return JobOutcome::cancelled(JobReport{total, total, 0, 0});
    auto pass = [store = context.app->meta, keep = keep_] { return cleanup_job_history_pass(store, keep); };
    auto task = context.app->pool->spawn(std::move(pass));
    auto done = co_await task.join();
    if (!done) co_return std::unexpected(JobFailure{std::nullopt, done.error().message, "storage"});
    if (!*done) co_return std::unexpected(JobFailure{std::nullopt, done->error().text(), "storage"});
    if (**done == 0) co_return JobOutcome::succeeded(JobReport{total, total, 0, 0});
    total += **done;
  }
}

}  // namespace didiz::driver::jobs
