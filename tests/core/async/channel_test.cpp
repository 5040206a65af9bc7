#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>

#include <memory>
#include <string>
#include <thread>

#include "core/async/async_support.hpp"
#include "core/async/oneshot.hpp"
#include "core/async/semaphore.hpp"
#include "core/async/watch.hpp"

namespace didiz::core::async {
namespace {

namespace asio = boost::asio;
using test_support::Outcome;
using test_support::poll_until;
using test_support::record;

using Answer = std::expected<std::string, oneshot::RecvError>;

asio::awaitable<void> receive_into(std::shared_ptr<oneshot::Receiver<std::string>> rx,
                                   std::shared_ptr<std::optional<Answer>> out) {
  *out = co_await rx->recv();
}

TEST(OneShot, DeliversAValueSentFromAnotherThread) {
  asio::io_context ctx;
  auto [tx, rx_value] = oneshot::channel<std::string>();
  auto rx = std::make_shared<oneshot::Receiver<std::string>>(std::move(rx_value));
  auto got = std::make_shared<std::optional<Answer>>();
  Outcome out;
  asio::co_spawn(ctx, receive_into(rx, got), record(out));
  ctx.poll();  // the receiver parks
  std::thread([tx = std::move(tx)]() mutable { EXPECT_TRUE(tx.send("ready").has_value()); }).join();
  ASSERT_TRUE(poll_until(ctx, [&] { return out.done.load(); }));
  ASSERT_TRUE(got->has_value());
  EXPECT_EQ(**got, Answer("ready"));
}

TEST(OneShot, EndsReportTheOtherSideGoingAway) {
  {
    SCOPED_TRACE("sender dropped without sending");
    asio::io_context ctx;
    auto [tx, rx_value] = oneshot::channel<std::string>();
    auto rx = std::make_shared<oneshot::Receiver<std::string>>(std::move(rx_value));
    auto got = std::make_shared<std::optional<Answer>>();
    Outcome out;
    asio::co_spawn(ctx, receive_into(rx, got), record(out));
    ctx.poll();
    { auto gone = std::move(tx); }
    ASSERT_TRUE(poll_until(ctx, [&] { return out.done.load(); }));
    EXPECT_EQ(**got, Answer(std::unexpected(oneshot::RecvError::kClosed)));
  }
  {
    SCOPED_TRACE("receiver dropped: the value comes back");
    auto [tx, rx] = oneshot::channel<std::string>();
    EXPECT_FALSE(tx.is_closed());
    { auto gone = std::move(rx); }
    EXPECT_TRUE(tx.is_closed());
    auto sent = tx.send("unheard");
    ASSERT_FALSE(sent.has_value());
    EXPECT_EQ(sent.error(), "unheard");
  }
}

TEST(OneShot, ValueArrivingAfterACancelledReceiveWaitsForTheNextOne) {
  asio::io_context ctx;
  auto [tx, rx_value] = oneshot::channel<std::string>();
  auto rx = std::make_shared<oneshot::Receiver<std::string>>(std::move(rx_value));
  auto first = std::make_shared<std::optional<Answer>>();
  asio::cancellation_signal cancel;
  Outcome out;
  asio::co_spawn(ctx, receive_into(rx, first), asio::bind_cancellation_slot(cancel.slot(), record(out)));
  ctx.poll();
  asio::post(ctx, [&] {
    (void)tx.send("kept");
    cancel.emit(asio::cancellation_type::terminal);
  });
  ASSERT_TRUE(poll_until(ctx, [&] { return out.done.load(); }));
  EXPECT_TRUE(out.aborted);
  auto again = rx->try_recv();
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, Answer("kept"));
}

TEST(OneShot, PermitSentButNeverReceivedIsReturned) {
  Semaphore sem("blob staging", 1);
  auto [tx, rx] = oneshot::channel<SemaphorePermit>();
  ASSERT_TRUE(tx.send(*sem.try_acquire()).has_value());
  EXPECT_EQ(sem.available_permits(), 0u);
  { auto gone = std::move(rx); }
  EXPECT_EQ(sem.available_permits(), 1u);
}

asio::awaitable<void> count_changes(watch::Receiver<int> rx, std::shared_ptr<std::vector<int>> seen) {
  for (;;) {
    auto changed = co_await rx.changed();
    if (!changed) co_return;
    seen->push_back(rx.borrow());
  }
}

TEST(Watch, ReceiversSeeTheLatestValueAndTheSenderClosing) {
  asio::io_context ctx;
  auto [tx, rx] = watch::channel<int>(0);
  auto seen_a = std::make_shared<std::vector<int>>();
  auto seen_b = std::make_shared<std::vector<int>>();
  Outcome a, b;
  asio::co_spawn(ctx, count_changes(rx, seen_a), record(a));
  asio::co_spawn(ctx, count_changes(tx.subscribe(), seen_b), record(b));
  ctx.poll();
  EXPECT_EQ(tx.receiver_count(), 3u);

  tx.send(1);
  ASSERT_TRUE(poll_until(ctx, [&] { return seen_a->size() == 1 && seen_b->size() == 1; }));
  tx.send(2);
  tx.send(3);  // replaces 2 before anyone looked
  ASSERT_TRUE(poll_until(ctx, [&] { return seen_a->size() == 2 && seen_b->size() == 2; }));
  EXPECT_EQ(*seen_a, (std::vector<int>{1, 3}));
  EXPECT_EQ(*seen_b, (std::vector<int>{1, 3}));
  EXPECT_TRUE(rx.has_changed());  // the test's own receiver has seen nothing
  EXPECT_EQ(rx.borrow_and_update(), 3);
  EXPECT_FALSE(rx.has_changed());

  { auto gone = std::move(tx); }
  ASSERT_TRUE(poll_until(ctx, [&] { return a.done && b.done; }));
  EXPECT_TRUE(a.error.empty() && b.error.empty());
}

}  // namespace
}  // namespace didiz::core::async
