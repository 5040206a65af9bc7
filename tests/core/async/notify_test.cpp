#include "core/async/notify.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>

#include "core/async/async_support.hpp"

namespace didiz::core::async {
namespace {

namespace asio = boost::asio;
using test_support::Outcome;
using test_support::poll_until;
using test_support::record;

asio::awaitable<void> wait_once(Notify n) { co_await n.wait(); }

TEST(Notify, StoresOneNotificationWhenNobodyWaits) {
  asio::io_context ctx;
  Notify n;
  n.notify_one();
  n.notify_one();  // a second one is not stored on top
  Outcome first, second;
  asio::co_spawn(ctx, wait_once(n), record(first));
  asio::co_spawn(ctx, wait_once(n), record(second));
  ASSERT_TRUE(poll_until(ctx, [&] { return first.done && n.waiting() == 1; }));
  EXPECT_FALSE(second.done);
  n.notify_one();
  ASSERT_TRUE(poll_until(ctx, [&] { return second.done.load(); }));
  EXPECT_FALSE(first.aborted || second.aborted);
}

TEST(Notify, NotifyWaitersWakesEveryoneWaitingAndStoresNothing) {
  asio::io_context ctx;
  Notify n;
  Outcome a, b, late;
  asio::co_spawn(ctx, wait_once(n), record(a));
  asio::co_spawn(ctx, wait_once(n), record(b));
  ASSERT_TRUE(poll_until(ctx, [&] { return n.waiting() == 2; }));
  n.notify_waiters();
  ASSERT_TRUE(poll_until(ctx, [&] { return a.done && b.done; }));
  asio::co_spawn(ctx, wait_once(n), record(late));
  ASSERT_TRUE(poll_until(ctx, [&] { return n.waiting() == 1; }));
  EXPECT_FALSE(late.done);
  n.notify_one();
  ASSERT_TRUE(poll_until(ctx, [&] { return late.done.load(); }));
}

TEST(Notify, NotificationReachingACancelledWaiterIsPassedOn) {
  struct Case {
    const char* name;
    bool second_waiter;
  };
  for (const Case& c : {Case{"to the next waiter", true}, Case{"into the store", false}}) {
    SCOPED_TRACE(c.name);
    asio::io_context ctx;
    Notify n;
    asio::cancellation_signal cancel_a;
    Outcome a, b;
    asio::co_spawn(ctx, wait_once(n), asio::bind_cancellation_slot(cancel_a.slot(), record(a)));
    if (c.second_waiter) asio::co_spawn(ctx, wait_once(n), record(b));
    ASSERT_TRUE(poll_until(ctx, [&] { return n.waiting() == (c.second_waiter ? 2u : 1u); }));
    asio::post(ctx, [&] {
      n.notify_one();
      cancel_a.emit(asio::cancellation_type::terminal);
    });
    ASSERT_TRUE(poll_until(ctx, [&] { return a.done.load(); }));
    EXPECT_TRUE(a.aborted);
    if (c.second_waiter) {
      ASSERT_TRUE(poll_until(ctx, [&] { return b.done.load(); }));
      EXPECT_FALSE(b.aborted);
    } else {
      Outcome later;
      asio::co_spawn(ctx, wait_once(n), record(later));
      ASSERT_TRUE(poll_until(ctx, [&] { return later.done.load(); }));  // the stored notification
    }
  }
}

}  // namespace
}  // namespace didiz::core::async
