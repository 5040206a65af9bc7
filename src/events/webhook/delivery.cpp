#include "events/webhook/delivery.hpp"

// g++ 12 mistakes Asio's recycled coroutine-frame allocator for a mismatched
// new/delete pair in every coroutine here; the pairing is Asio's own.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include <algorithm>
#include <chrono>
#include <deque>
#include <limits>
#include <mutex>
#include <vector>

#include "core/async/notify.hpp"
#include "core/try.hpp"
#include "log/log.hpp"

namespace didiz::events::webhook {

namespace asio = boost::asio;
namespace meta = storage::meta;
using namespace std::chrono_literals;

namespace {

constexpr std::string_view kTarget = "didiz::webhook";
constexpr std::chrono::milliseconds kFirstBackoff{100};
constexpr std::chrono::milliseconds kLargestBackoff{5000};
constexpr std::int64_t kLongestSleepSeconds = 3600;

// Runs a store call on the blocking pool; a job the pool could not run
// becomes a storage error.
template <class F>
asio::awaitable<std::invoke_result_t<F&>> on_pool(const DeliveryContext& context, F work) {
  auto ran = co_await context.pool->run(context.store_bound, std::move(work));
  if (!ran) co_return std::unexpected(meta::MetaError::storage(ran.error().to_error().message()));
  co_return std::move(*ran);
}

// The attempts of one pass: each runs as a coroutine of its own on the task's
// strand and reports here when it ends; the pass waits for one at a time.
struct InFlight {
  struct Finished {
    WebhookTargetKey key;
    AttemptResult result;
  };
  std::mutex mutex;
  std::deque<Finished> finished;
  core::async::Notify one_finished;
  std::vector<std::shared_ptr<asio::cancellation_signal>> signals;
  std::size_t running = 0;

  std::optional<Finished> take() {
    std::lock_guard lock(mutex);
    if (finished.empty()) return std::nullopt;
    Finished f = std::move(finished.front());
    finished.pop_front();
    return f;
  }
};

// Cancels the attempts still running when the pass ends early (the task is
// being stopped); their outcomes are not recorded.
struct CancelOnExit {
  std::shared_ptr<InFlight> in_flight;
  ~CancelOnExit() {
    for (auto& signal : in_flight->signals) signal->emit(asio::cancellation_type::terminal);
  }
};

void start_attempt(const asio::any_io_executor& executor, const std::shared_ptr<const DeliveryContext>& context,
                   const std::shared_ptr<InFlight>& in_flight, meta::WebhookDeliveryRecord record) {
  auto signal = std::make_shared<asio::cancellation_signal>();
  in_flight->signals.push_back(signal);
  ++in_flight->running;
  WebhookTargetKey key(record.index, record.target);
  auto done = [in_flight, key = std::move(key)](std::exception_ptr failure, AttemptResult result) mutable {
    if (failure) {
      // Cancelled or failed before its outcome was known: the delivery stays
      // pending and due in the store.
      result = AttemptResult{};
    }
    {
      std::lock_guard lock(in_flight->mutex);
      in_flight->finished.push_back({std::move(key), std::move(result)});
    }
    in_flight->one_finished.notify_one();
  };
  auto attempt = deliver_webhook(context, std::move(record));
  asio::co_spawn(executor, std::move(attempt), asio::bind_cancellation_slot(signal->slot(), std::move(done)));
}

asio::awaitable<void> sleep_or_wake(const WebhookRuntime& runtime, std::optional<std::chrono::milliseconds> sleep) {
  using namespace asio::experimental::awaitable_operators;
  if (!sleep) {
    co_await runtime.wake_up().wait();
    co_return;
  }
  asio::steady_timer timer(co_await asio::this_coro::executor, *sleep);
  co_await (runtime.wake_up().wait() || timer.async_wait(asio::use_awaitable));
}

}  // namespace

asio::awaitable<meta::MetaStatus> run_delivery_pass(std::shared_ptr<const DeliveryContext> context,
                                                    UnsavedOutcomes& unsaved) {
  const DeliveryContext& ctx = *context;
  std::shared_ptr<WebhookQueue> queue = ctx.queue;

  for (;;) {
    auto promote = [queue] { return queue->promote(); };
    auto promoted = co_await on_pool(ctx, std::move(promote));
    const bool moved = DIDIZ_CO_TRY(std::move(promoted));
    if (!moved) break;
  }

  UnsavedOutcomes again;
  again.swap(unsaved);
  // (No structured bindings across co_await: g++ 12 cannot compile them in coroutines.)
  for (auto& entry : again) {
    if (!co_await record_webhook_outcome(ctx, entry.second)) unsaved.emplace(entry.first, std::move(entry.second));
  }

  meta::WebhookTargetKeys busy;
  for (const auto& entry : unsaved) busy.insert(entry.first);
  bool stop_claiming = false;
  std::optional<meta::MetaError> first_error;
  auto note = [&first_error](meta::MetaError e) {
    if (!first_error) first_error = std::move(e);
  };

  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  auto in_flight = std::make_shared<InFlight>();
  CancelOnExit cancel_on_exit{in_flight};
  for (;;) {
    if (!stop_claiming && in_flight->running < kMaxAttemptsInFlight) {
      const std::int64_t now = ctx.clock->now_unix();
      const std::size_t limit = kMaxAttemptsInFlight - in_flight->running;
      auto claim = [queue, now, limit, busy] { return queue->claim(now, limit, busy); };
      auto claimed = co_await on_pool(ctx, std::move(claim));
      if (!claimed) {
        stop_claiming = true;
        note(std::move(claimed.error()));
      } else {
        for (auto& record : *claimed) {
          busy.emplace(record.index, record.target);
          start_attempt(executor, context, in_flight, std::move(record));
        }
      }
    }
    if (in_flight->running == 0) break;
    std::optional<InFlight::Finished> finished;
    while (!(finished = in_flight->take())) co_await in_flight->one_finished.wait();
    --in_flight->running;
    if (finished->result) {
      busy.erase(finished->key);
    } else {
      UnsavedOutcome& failed = finished->result.error();
      unsaved.insert_or_assign(finished->key, std::move(failed.second));
      note(std::move(failed.first));
    }
  }
  if (first_error) co_return std::unexpected(std::move(*first_error));

  auto next_due = [queue] { return queue->next_due(); };
  auto next = co_await on_pool(ctx, std::move(next_due));
  const std::optional<std::int64_t> due = DIDIZ_CO_TRY(std::move(next));
  std::optional<std::chrono::milliseconds> sleep;
  if (due) {
    const std::int64_t now = ctx.clock->now_unix();
    std::int64_t delay = 0;
    if (*due > now) {
      delay = (now < 0 && *due > std::numeric_limits<std::int64_t>::max() + now) ? kLongestSleepSeconds : *due - now;
    }
    delay = delay == 0 ? 1 : std::min(delay, kLongestSleepSeconds);
    sleep = std::chrono::seconds(delay);
  }
  co_await sleep_or_wake(*ctx.runtime, sleep);
  co_return meta::MetaStatus{};
}

asio::awaitable<void> run_webhook_delivery(std::shared_ptr<const DeliveryContext> context,
                                           std::shared_ptr<std::atomic<bool>> stopping) {
  try {
    UnsavedOutcomes unsaved;
    std::chrono::milliseconds backoff = kFirstBackoff;
    for (;;) {
      auto pass = co_await run_delivery_pass(context, unsaved);
      if (pass) {
        backoff = kFirstBackoff;
        continue;
      }
      DIDIZ_WARN(kTarget, "webhook storage access failed; retrying", {"error", pass.error().text()},
                 {"retry_after_ms", static_cast<std::uint64_t>(backoff.count())});
      co_await sleep_or_wake(*context->runtime, backoff);
      backoff = std::min(backoff * 2, kLargestBackoff);
    }
  } catch (const boost::system::system_error& e) {
    if (e.code() == asio::error::operation_aborted && stopping->load()) co_return;
    throw;
  }
}

std::optional<WebhookDeliveryWorker> WebhookDeliveryWorker::start(std::shared_ptr<const DeliveryContext> context,
                                                                  const asio::any_io_executor& executor) {
  if (context->read_only) return std::nullopt;
  if (!context->runtime->has_targets()) return std::nullopt;
  if (context->runtime->mark_started()) {
    context->runtime->wake();
    return std::nullopt;
  }
  auto stopping = std::make_shared<std::atomic<bool>>(false);
  auto strand = asio::make_strand(executor);
  auto task = core::async::spawn(strand, run_webhook_delivery(std::move(context), stopping));
  return WebhookDeliveryWorker(std::move(stopping), std::move(task));
}

asio::awaitable<core::Status> WebhookDeliveryWorker::watch() {
  if (ended_) co_return *ended_;
  if (!task_) co_return std::unexpected(core::Error("a live delivery worker cannot stop cleanly"));
  auto ended = co_await task_->join();
  task_.reset();
  if (!ended)
    ended_ = std::unexpected(core::Error("webhook delivery task failed: " + ended.error().to_error().message()));
  else
    ended_ = std::unexpected(core::Error("a live delivery worker cannot stop cleanly"));
  co_return *ended_;
}

asio::awaitable<core::Status> WebhookDeliveryWorker::stop() {
  if (ended_) co_return *ended_;
  if (!task_) co_return std::unexpected(core::Error("a live delivery worker cannot stop cleanly"));
  core::async::JoinHandle<void> task = std::move(*task_);
  task_.reset();
  stopping_->store(true);
  task.abort();
  auto ended = co_await task.join();
  if (!ended) co_return std::unexpected(core::Error("webhook delivery task failed: " + ended.error().to_error().message()));
  co_return core::Status{};
}

}  // namespace didiz::events::webhook
