#include "core/async/semaphore.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "core/async/async_support.hpp"

namespace didiz::core::async {
namespace {

namespace asio = boost::asio;
using test_support::Outcome;
using test_support::poll_until;
using test_support::record;

// A coroutine that takes one permit and parks it in `slot`. It accepts every
// cancellation type (coroutines pass only terminal cancellation by default).
asio::awaitable<void> take_and_keep(Semaphore sem, std::shared_ptr<std::optional<SemaphorePermit>> slot) {
  co_await asio::this_coro::reset_cancellation_state(asio::enable_total_cancellation());
  *slot = co_await sem.acquire();
}

TEST(Semaphore, PermitsReturnWhenTheirHolderLetsGo) {
  Semaphore sem("blob staging", 2);
  EXPECT_EQ(sem.name(), "blob staging");
  std::optional<SemaphorePermit> a = sem.try_acquire();
  std::optional<SemaphorePermit> b = sem.try_acquire();
  ASSERT_TRUE(a && b);
  EXPECT_FALSE(sem.try_acquire().has_value());
  EXPECT_EQ(sem.available_permits(), 0u);

  SemaphorePermit moved = std::move(*a);  // a move keeps exactly one permit
  EXPECT_FALSE(a->held());
  EXPECT_EQ(sem.available_permits(), 0u);
  moved.release();
  moved.release();  // releasing twice returns one permit, not two
  EXPECT_EQ(sem.available_permits(), 1u);

  SemaphorePermit c = *sem.try_acquire();
  c = std::move(*b);  // assigning over a held permit returns the old one
  EXPECT_EQ(sem.available_permits(), 1u);
  { SemaphorePermit gone = std::move(c); }
  EXPECT_EQ(sem.available_permits(), 2u);

  Semaphore copy = sem;  // copies share one semaphore
  auto held = copy.try_acquire();
  EXPECT_EQ(sem.available_permits(), 1u);
}

TEST(Semaphore, ReleasedPermitGoesToTheQueuedWaiterNotToALaterTry) {
  asio::io_context ctx;
  Semaphore sem("metadata writes", 1);
  auto holder = sem.try_acquire();
  auto slot = std::make_shared<std::optional<SemaphorePermit>>();
  Outcome out;
  asio::co_spawn(ctx, take_and_keep(sem, slot), record(out));
  ASSERT_TRUE(poll_until(ctx, [&] { return sem.waiting() == 1; }));

  holder->release();  // handed to the waiter before it even runs again
  EXPECT_FALSE(sem.try_acquire().has_value());
  EXPECT_EQ(sem.available_permits(), 0u);
  ASSERT_TRUE(poll_until(ctx, [&] { return out.done.load(); }));
  EXPECT_TRUE(slot->has_value());
  slot->reset();
  EXPECT_EQ(sem.available_permits(), 1u);
}

// The cancellation types that abandon a wait; all of them must leave the
// semaphore exactly as it was.
class CancelledWaiter : public ::testing::TestWithParam<asio::cancellation_type_t> {};

TEST_P(CancelledWaiter, ReleasesNothingItDoesNotHold) {
  asio::io_context ctx;
  Semaphore sem("password derivation", 1);
  auto holder = sem.try_acquire();

  asio::cancellation_signal cancel_a;
  auto slot_a = std::make_shared<std::optional<SemaphorePermit>>();
  auto slot_b = std::make_shared<std::optional<SemaphorePermit>>();
  Outcome a, b;
  asio::co_spawn(ctx, take_and_keep(sem, slot_a), asio::bind_cancellation_slot(cancel_a.slot(), record(a)));
  asio::co_spawn(ctx, take_and_keep(sem, slot_b), record(b));
  ASSERT_TRUE(poll_until(ctx, [&] { return sem.waiting() == 2; }));

  cancel_a.emit(GetParam());
  ASSERT_TRUE(poll_until(ctx, [&] { return a.done.load(); }));
  EXPECT_TRUE(a.aborted);
  EXPECT_FALSE(slot_a->has_value());
  EXPECT_EQ(sem.available_permits(), 0u);  // the holder's permit is still out
  EXPECT_EQ(sem.waiting(), 1u);            // b kept its place

  holder->release();
  ASSERT_TRUE(poll_until(ctx, [&] { return b.done.load(); }));
  EXPECT_TRUE(slot_b->has_value());
  slot_b->reset();
  EXPECT_EQ(sem.available_permits(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Types, CancelledWaiter,
                         ::testing::Values(asio::cancellation_type::terminal,
                                           asio::cancellation_type::partial,
                                           asio::cancellation_type::total));

TEST(Semaphore, PermitHandedOverAtTheMomentOfCancellationIsNotLost) {
  struct Case {
    const char* name;
    bool second_waiter;
  };
  for (const Case& c : {Case{"goes on to the next waiter", true}, Case{"goes back to the count", false}}) {
    SCOPED_TRACE(c.name);
    asio::io_context ctx;
    Semaphore sem("blob staging", 1);
    auto holder = sem.try_acquire();
    asio::cancellation_signal cancel_a;
    auto slot_a = std::make_shared<std::optional<SemaphorePermit>>();
    auto slot_b = std::make_shared<std::optional<SemaphorePermit>>();
    Outcome a, b;
    asio::co_spawn(ctx, take_and_keep(sem, slot_a), asio::bind_cancellation_slot(cancel_a.slot(), record(a)));
    if (c.second_waiter) asio::co_spawn(ctx, take_and_keep(sem, slot_b), record(b));
    ASSERT_TRUE(poll_until(ctx, [&] { return sem.waiting() == (c.second_waiter ? 2u : 1u); }));

    // The hand-off is posted to `a`, and `a` is cancelled before it resumes.
    asio::post(ctx, [&] {
      holder->release();
      cancel_a.emit(asio::cancellation_type::terminal);
    });
    ASSERT_TRUE(poll_until(ctx, [&] { return a.done && (!c.second_waiter || b.done); }));
    EXPECT_TRUE(a.aborted);
    EXPECT_FALSE(slot_a->has_value());
    if (c.second_waiter) {
      EXPECT_TRUE(slot_b->has_value());
      EXPECT_EQ(sem.available_permits(), 0u);
      slot_b->reset();
    }
    EXPECT_EQ(sem.available_permits(), 1u);
  }
}

TEST(Semaphore, HandOffWhoseWakeUpNeverRunsReturnsThePermit) {
  Semaphore sem("blob staging", 1);
  auto holder = sem.try_acquire();
  {
    asio::io_context ctx;
    auto slot = std::make_shared<std::optional<SemaphorePermit>>();
    Outcome out;
    asio::co_spawn(ctx, take_and_keep(sem, slot), record(out));
    ASSERT_TRUE(poll_until(ctx, [&] { return sem.waiting() == 1; }));
    holder->release();  // posted into a context that is destroyed unrun
  }
  EXPECT_EQ(sem.available_permits(), 1u);
}

TEST(Semaphore, LosingARaceAgainstATimerLeavesNoPermitTaken) {
  using namespace asio::experimental::awaitable_operators;
  asio::io_context ctx;
  Semaphore sem("upstream run slots", 1);
  auto holder = sem.try_acquire();
  bool timed_out = false;
  asio::co_spawn(
      ctx,
      [&]() -> asio::awaitable<void> {
        asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(5));
        auto winner = co_await (sem.acquire() || timer.async_wait(asio::use_awaitable));
        timed_out = winner.index() == 1;
      },
      asio::detached);
  ctx.run();
  EXPECT_TRUE(timed_out);
  EXPECT_EQ(sem.waiting(), 0u);
  holder->release();
  EXPECT_EQ(sem.available_permits(), 1u);
}

TEST(Semaphore, AsyncMutexAdmitsOneHolderInArrivalOrder) {
  asio::io_context ctx;
  AsyncMutex gate("range suppression lock");
  auto first = gate.try_lock();
  ASSERT_TRUE(first.has_value());
  EXPECT_TRUE(gate.locked());
  EXPECT_FALSE(gate.try_lock().has_value());
  std::vector<int> order;
  for (int i = 0; i < 3; ++i) {
    asio::co_spawn(
        ctx,
        [&, i]() -> asio::awaitable<void> {
          auto guard = co_await gate.lock();
          order.push_back(i);
          co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
        },
        asio::detached);
    ASSERT_TRUE(poll_until(ctx, [&] { return gate.waiting() == static_cast<std::size_t>(i + 1); }));
  }
  first->release();
  ctx.restart();
  ctx.run();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
  EXPECT_FALSE(gate.locked());
}

// Concurrency: many threads, many waiters. Waiters are queued one at a time
// so their arrival order is known; they are then served by eight threads while
// other threads keep trying to barge in with try_acquire.
TEST(SemaphoreConcurrency, ServesWaitersInArrivalOrderUnderContention) {
  constexpr int kWaiters = 300;
  test_support::ThreadedContext runner(8);
  Semaphore sem("metadata writes", 1);
  auto holder = sem.try_acquire();

  std::mutex mu;
  std::vector<int> order;
  std::atomic<int> barged_while_queued{0};
  for (int i = 0; i < kWaiters; ++i) {
    auto strand = asio::make_strand(runner.context());
    asio::co_spawn(
        strand,
        [&, i]() -> asio::awaitable<void> {
          auto permit = co_await sem.acquire();
          {
            std::lock_guard lock(mu);
            order.push_back(i);
          }
          co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
        },
        asio::detached);
    ASSERT_TRUE(test_support::eventually([&] { return sem.waiting() == static_cast<std::size_t>(i + 1); }));
  }

  std::atomic<bool> stop{false};
  std::vector<std::thread> bargers;
  for (int t = 0; t < 4; ++t) {
    bargers.emplace_back([&] {
      while (!stop) {
        if (auto p = sem.try_acquire()) {
          if (sem.waiting() > 0) ++barged_while_queued;
        }
      }
    });
  }
  holder->release();
  ASSERT_TRUE(test_support::eventually([&] {
    std::lock_guard lock(mu);
    return order.size() == kWaiters;
  }));
  stop = true;
  for (auto& t : bargers) t.join();
  runner.join();

  std::vector<int> expected(kWaiters);
  for (int i = 0; i < kWaiters; ++i) expected[i] = i;
  EXPECT_EQ(order, expected);
  EXPECT_EQ(barged_while_queued.load(), 0);
  EXPECT_EQ(sem.available_permits(), 1u);
}

// Concurrency: a release from a foreign thread races the cancellation of the
// only waiter, emitted on the waiter's strand. Whoever wins, the permit count
// is whole afterwards.
TEST(SemaphoreConcurrency, ReleaseRacingCancellationNeverLosesAPermit) {
  test_support::ThreadedContext runner(4);
  Semaphore sem("blob staging", 1);
  int acquired = 0, aborted = 0;
  for (int round = 0; round < 500; ++round) {
    auto holder = sem.try_acquire();
    ASSERT_TRUE(holder.has_value()) << "round " << round;
    auto strand = asio::make_strand(runner.context());
    auto signal = std::make_shared<asio::cancellation_signal>();
    auto slot = std::make_shared<std::optional<SemaphorePermit>>();
    Outcome out;
    asio::co_spawn(strand, take_and_keep(sem, slot), asio::bind_cancellation_slot(signal->slot(), record(out)));
    ASSERT_TRUE(test_support::eventually([&] { return sem.waiting() == 1; }));
    std::thread releaser([&] { holder->release(); });
    asio::post(strand, [signal] { signal->emit(asio::cancellation_type::terminal); });
    releaser.join();
    ASSERT_TRUE(test_support::eventually([&] { return out.done.load(); }));
    // The signal must outlive the slot use; both happen on the strand.
    std::promise<void> drained;
    asio::post(strand, [&] { drained.set_value(); });
    drained.get_future().wait();
    (out.aborted ? aborted : acquired) += 1;
    slot->reset();
    ASSERT_EQ(sem.available_permits(), 1u) << "round " << round;
  }
  EXPECT_EQ(acquired + aborted, 500);
}

}  // namespace
}  // namespace didiz::core::async
