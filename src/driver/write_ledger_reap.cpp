// g++ 12 mistakes Asio's recycled coroutine-frame allocator for a mismatched
// new/delete pair in every coroutine here; the pairing is Asio's own.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "driver/write_ledger_reap.hpp"

#include <limits>

#include "driver/jobs/job_host.hpp"
#include "storage/meta/content/ingress_intent.hpp"
#include "storage/meta/content/operation_outcome.hpp"
#include "storage/meta/records/quota.hpp"

namespace didiz::driver {

namespace meta = storage::meta;
namespace content = storage::meta::content;

namespace {

constexpr std::string_view kStorageCode = "storage";

jobs::JobFailure storage_failure(std::string text) { return jobs::JobFailure{std::nullopt, std::move(text), kStorageCode}; }

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

}  // namespace

jobs::JobResult reap_write_ledger(const meta::MetaStore& store, std::uint64_t batch,
                                  const std::function<std::int64_t()>& now, const std::function<bool()>& cancelled) {
  const std::size_t limit = batch > std::numeric_limits<std::size_t>::max() ? std::numeric_limits<std::size_t>::max()
                                                                             : static_cast<std::size_t>(batch);
  std::uint64_t total = 0;
  for (;;) {
    if (cancelled()) return jobs::JobOutcome::cancelled(jobs::JobReport{total, total, 0, 0});
    const std::int64_t sweep_time = now();
    std::uint64_t changed = 0;
    for (auto step : {&content::expire_stale_ingress_intents, &content::reap_settled_ingress_intents,
                      &content::reap_expired_operation_outcomes}) {
      auto count = step(store, sweep_time, limit);
      if (!count) return std::unexpected(storage_failure(count.error().text()));
      changed = saturating_add(changed, *count);
    }
    total = saturating_add(total, changed);
    if (changed == 0) break;
  }
  const std::int64_t clock = now();
  const std::int64_t cutoff = clock < std::numeric_limits<std::int64_t>::min() + kWriteLedgerGraceSecs
                                  ? std::numeric_limits<std::int64_t>::min()
                                  : clock - kWriteLedgerGraceSecs;
  auto quota = meta::repair_abandoned_quota_reservations(store, cutoff, batch);
  if (!quota) return std::unexpected(storage_failure(quota.error().text()));
  jobs::JobReport report;
  report.processed = saturating_add(saturating_add(total, quota->released), quota->remaining);
  report.changed = saturating_add(total, quota->released);
  report.quota_released = quota->released;
  report.quota_remaining = quota->remaining;
  return jobs::JobOutcome::succeeded(report);
}

jobs::JobDefinition WriteLedgerReapJob::definition() const {
  return jobs::JobDefinition{std::nullopt, jobs::JobKind::fixed(kWriteLedgerReapKind), std::nullopt};
}

boost::asio::awaitable<jobs::JobResult> WriteLedgerReapJob::run(jobs::JobContext context) const {
  auto body = [app = context.app, cancel = context.cancel, batch = batch_] {
    return reap_write_ledger(app->meta, batch, app->clock, [&cancel] { return cancel.is_cancelled(); });
  };
  auto task = context.app->pool->spawn(std::move(body));
  auto done = co_await task.join();
  if (!done) co_return std::unexpected(storage_failure(done.error().message));
  co_return std::move(*done);
}

}  // namespace didiz::driver
