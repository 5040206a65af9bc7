#include "core/async/blocking_pool.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "core/async/async_support.hpp"
#include "core/async/join_handle.hpp"

namespace didiz::core::async {
namespace {

namespace asio = boost::asio;
using test_support::Outcome;
using test_support::poll_until;
using test_support::record;

// A door that blocking jobs wait at until the test opens it.
class Door {
 public:
  void wait() {
    std::unique_lock lock(mu_);
    ++waiting_;
    cv_.wait(lock, [&] { return open_; });
    --waiting_;
  }
  void open() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }
  int waiting() {
    std::lock_guard lock(mu_);
    return waiting_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
  int waiting_ = 0;
};

using IntOutcome = std::expected<int, JoinError>;

TEST(BlockingPool, RunsWorkOffTheCallingThreadAndCarriesItsFailure) {
  asio::io_context ctx;
  BlockingPool pool({.threads = 2});
  Semaphore bound("metadata writes", 1);
  std::thread::id io_thread = std::this_thread::get_id(), work_thread;
  std::optional<IntOutcome> ok, failed;
  asio::co_spawn(
      ctx,
      [&]() -> asio::awaitable<void> {
        ok = co_await pool.run(bound, [&] {
          work_thread = std::this_thread::get_id();
          return 42;
        });
        failed = co_await pool.run(bound, []() -> int { throw std::runtime_error("disk full"); });
      },
      asio::detached);
  ctx.run();  // returns only once both jobs have reported back
  ASSERT_TRUE(ok && failed);
  EXPECT_EQ(*ok, IntOutcome(42));
  EXPECT_NE(work_thread, io_thread);
  ASSERT_FALSE(failed->has_value());
  EXPECT_EQ(failed->error().kind, JoinError::Kind::kFailed);
  EXPECT_EQ(failed->error().message, "task failed: disk full");
  EXPECT_EQ(failed->error().to_error().kind(), "join_failed");
  EXPECT_EQ(bound.available_permits(), 1u);  // released after the failure too
}

TEST(BlockingPool, WorkRefusedAfterShutdownEndsAsCancelled) {
  asio::io_context ctx;
  BlockingPool pool({.threads = 1});
  pool.shutdown();
  auto handle = pool.spawn([] { return 1; });
  std::optional<IntOutcome> got;
  asio::co_spawn(ctx, [&]() -> asio::awaitable<void> { got = co_await handle.join(); }, asio::detached);
  ctx.run();
  ASSERT_TRUE(got.has_value());
  ASSERT_FALSE(got->has_value());
  EXPECT_EQ(got->error().kind, JoinError::Kind::kCancelled);
}

TEST(BlockingPoolConcurrency, BoundLimitsRunningJobsAndQueuesTheRestAsWaiters) {
  test_support::ThreadedContext runner(4);
  BlockingPool pool({.threads = 16});
  Semaphore bound("blob staging", 8);
  Semaphore other("password derivation", 4);
  Door door;
  std::atomic<int> running{0}, peak{0}, finished{0};
  auto job = [&] {
    int now = ++running;
    int seen = peak.load();
    while (now > seen && !peak.compare_exchange_weak(seen, now)) {
    }
    door.wait();
    --running;
    return 0;
  };
  for (int i = 0; i < 20; ++i) {
    asio::co_spawn(
        runner.context(),
        [&]() -> asio::awaitable<void> {
          (void)co_await pool.run(bound, job);
          ++finished;
        },
        asio::detached);
  }
  ASSERT_TRUE(test_support::eventually([&] { return door.waiting() == 8 && bound.waiting() == 12; }));
  // Another bound is not held up by the full one.
  std::atomic<bool> other_done{false};
  asio::co_spawn(
      runner.context(),
      [&]() -> asio::awaitable<void> {
        (void)co_await pool.run(other, [] { return 7; });
        other_done = true;
      },
      asio::detached);
  ASSERT_TRUE(test_support::eventually([&] { return other_done.load(); }));
  door.open();
  ASSERT_TRUE(test_support::eventually([&] { return finished.load() == 20; }));
  EXPECT_EQ(peak.load(), 8);
  EXPECT_EQ(bound.available_permits(), 8u);
}

// A caller cancelled while its job runs leaves the job its permit until the
// job ends; one cancelled while still waiting for the bound starts no job and
// takes no permit.
TEST(BlockingPool, CancellingTheCallerNeverCutsAJobShortNorLeaksAPermit) {
  for (bool cancel_while_running : {true, false}) {
    SCOPED_TRACE(cancel_while_running ? "cancelled while the job runs" : "cancelled while waiting for the bound");
    asio::io_context ctx;
    BlockingPool pool({.threads = 1});
    Semaphore bound("password derivation", 1);
    std::optional<SemaphorePermit> held;
    if (!cancel_while_running) held = bound.try_acquire();
    Door door;
    std::atomic<bool> ran{false}, job_finished{false};
    asio::cancellation_signal cancel;
    Outcome waiter;
    asio::co_spawn(
        ctx,
        [&]() -> asio::awaitable<void> {
          (void)co_await pool.run(bound, [&] {
            ran = true;
            door.wait();
            job_finished = true;
            return 0;
          });
        },
        asio::bind_cancellation_slot(cancel.slot(), record(waiter)));
    ASSERT_TRUE(poll_until(ctx, [&] { return cancel_while_running ? door.waiting() == 1 : bound.waiting() == 1; }));

    cancel.emit(asio::cancellation_type::terminal);
    ASSERT_TRUE(poll_until(ctx, [&] { return waiter.done.load(); }));
    EXPECT_TRUE(waiter.aborted);
    EXPECT_FALSE(job_finished);
    EXPECT_EQ(bound.available_permits(), 0u);  // owned by the running job, or still by `held`

    held.reset();
    door.open();
    ASSERT_TRUE(test_support::eventually([&] { return bound.available_permits() == 1; }));
    pool.shutdown();
    EXPECT_EQ(ran.load(), cancel_while_running);
    EXPECT_EQ(job_finished.load(), cancel_while_running);
  }
}

TEST(JoinHandle, CarriesACoroutineTasksValueFailureOrAbort) {
  asio::io_context ctx;
  auto strand = asio::make_strand(ctx);
  auto value = spawn(strand, []() -> asio::awaitable<int> { co_return 5; }());
  auto failure = spawn(strand, []() -> asio::awaitable<int> {
    throw std::logic_error("bad state");
    co_return 0;
  }());
  auto sleeper = spawn(strand, []() -> asio::awaitable<void> {
    asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::hours(1));
    co_await timer.async_wait(asio::use_awaitable);
  }());
  std::optional<IntOutcome> got_value, got_failure;
  std::optional<std::expected<void, JoinError>> got_sleeper;
  asio::co_spawn(
      strand,
      [&]() -> asio::awaitable<void> {
        got_value = co_await value.join();
        got_failure = co_await failure.join();
        sleeper.abort();
        got_sleeper = co_await sleeper.join();
      },
      asio::detached);
  ctx.run();
  EXPECT_EQ(*got_value, IntOutcome(5));
  ASSERT_FALSE(got_failure->has_value());
  EXPECT_EQ(got_failure->error().message, "task failed: bad state");
  ASSERT_FALSE(got_sleeper->has_value());
  EXPECT_EQ(got_sleeper->error().kind, JoinError::Kind::kCancelled);
  EXPECT_TRUE(sleeper.is_finished());
}

}  // namespace
}  // namespace didiz::core::async
