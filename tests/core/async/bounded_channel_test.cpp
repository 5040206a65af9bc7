#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/async/async_support.hpp"
#include "core/async/bounded_channel.hpp"

namespace didiz::core::async {
namespace {

namespace asio = boost::asio;
using test_support::Outcome;
using test_support::eventually;
using test_support::poll_until;
using test_support::record;

using namespace std::chrono_literals;

TEST(BoundedChannel, TrySendTellsFullFromClosedAndHandsTheValueBack) {
  auto [tx, rx] = bounded::channel<std::string>(2);
  ASSERT_TRUE(tx.try_send("a").has_value());
  ASSERT_TRUE(tx.try_send("b").has_value());
  auto full = tx.try_send("c");
  ASSERT_FALSE(full.has_value());
  EXPECT_EQ(full.error().kind, bounded::SendErrorKind::kFull);
  EXPECT_EQ(full.error().value, "c");

  EXPECT_EQ(*rx.try_recv(), "a");
  ASSERT_TRUE(tx.try_send("c").has_value());  // room again

  { auto gone = std::move(rx); }
  auto closed = tx.try_send("d");
  ASSERT_FALSE(closed.has_value());
  EXPECT_EQ(closed.error().kind, bounded::SendErrorKind::kClosed);
  EXPECT_EQ(closed.error().value, "d");
  EXPECT_TRUE(tx.is_closed());
}

TEST(BoundedChannel, ReceiverDrainsWhatIsQueuedBeforeSeeingClosed) {
  auto [tx, rx] = bounded::channel<int>(4);
  auto copy = tx;
  ASSERT_TRUE(tx.try_send(1).has_value());
  ASSERT_TRUE(copy.try_send(2).has_value());
  { auto gone = std::move(tx); }
  EXPECT_EQ(*rx.try_recv(), 1);  // one sender is still alive: not closed yet
  EXPECT_EQ(rx.try_recv().value_or(-1), 2);
  EXPECT_EQ(rx.try_recv().error(), bounded::RecvError::kEmpty);
  { auto gone = std::move(copy); }
  EXPECT_EQ(rx.try_recv().error(), bounded::RecvError::kClosed);
  EXPECT_EQ(rx.recv_blocking().error(), bounded::RecvError::kClosed);
}

TEST(BoundedChannel, CloseStopsSendsButLeavesQueuedValuesToTheReceiver) {
  auto [tx, rx] = bounded::channel<int>(4);
  ASSERT_TRUE(tx.try_send(7).has_value());
  tx.close();
  auto refused = tx.try_send(8);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, bounded::SendErrorKind::kClosed);
  EXPECT_FALSE(tx.send(9).has_value());
  EXPECT_EQ(rx.recv_for(1s).value_or(-1), 7);
  EXPECT_EQ(rx.recv_for(1s).error(), bounded::RecvError::kClosed);
}

TEST(BoundedChannel, TimedReceiveTimesOutButTakesAValueAlreadyQueued) {
  auto [tx, rx] = bounded::channel<int>(4);
  EXPECT_EQ(rx.recv_for(5ms).error(), bounded::RecvError::kTimeout);
  ASSERT_TRUE(tx.try_send(3).has_value());
  // A deadline in the past still takes what is there.
  EXPECT_EQ(rx.recv_until(std::chrono::steady_clock::now() - 1s).value_or(-1), 3);
}

TEST(BoundedChannel, TryRecvManyTakesAtMostTheLimitInOrder) {
  auto [tx, rx] = bounded::channel<int>(10);
  for (int i = 0; i < 7; ++i) ASSERT_TRUE(tx.try_send(int{i}).has_value());
  std::vector<int> out{-1};
  EXPECT_EQ(rx.try_recv_many(out, 5), 5u);
  EXPECT_EQ(out, (std::vector<int>{-1, 0, 1, 2, 3, 4}));
  EXPECT_EQ(rx.try_recv_many(out, 5), 2u);
  EXPECT_EQ(out.back(), 6);
  EXPECT_EQ(rx.try_recv_many(out, 5), 0u);
}

TEST(BoundedChannel, BlockingSendWaitsForRoomAndReturnsTheValueWhenTheReceiverGoes) {
  auto [tx, rx_value] = bounded::channel<int>(1);
  auto rx = std::make_unique<bounded::Receiver<int>>(std::move(rx_value));
  ASSERT_TRUE(tx.try_send(1).has_value());
  std::atomic<bool> sent{false};
  std::thread producer([&, tx2 = tx]() mutable {
    EXPECT_TRUE(tx2.send(2).has_value());
    sent = true;
  });
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(sent.load());  // still full
  EXPECT_EQ(*rx->recv_blocking(), 1);
  ASSERT_TRUE(eventually([&] { return sent.load(); }));
  producer.join();
  EXPECT_EQ(*rx->recv_blocking(), 2);

  ASSERT_TRUE(tx.try_send(3).has_value());
  std::atomic<bool> refused{false};
  std::thread blocked([&, tx2 = tx]() mutable {
    auto r = tx2.send(4);
    refused = !r.has_value() && r.error() == 4;
  });
  std::this_thread::sleep_for(20ms);
  rx.reset();  // the receiver goes away while the sender waits
  blocked.join();
  EXPECT_TRUE(refused.load());
}

asio::awaitable<void> receive_all(bounded::Receiver<int>& rx, std::vector<int>& out) {
  for (;;) {
    auto got = co_await rx.recv();
    if (!got) co_return;
    out.push_back(*got);
  }
}

TEST(BoundedChannel, CoroutineReceiverWakesForValuesAndForTheEnd) {
  asio::io_context ctx;
  auto [tx, rx] = bounded::channel<int>(8);
  std::vector<int> got;
  Outcome out;
  asio::co_spawn(ctx, receive_all(rx, got), record(out));
  ctx.poll();  // parks: nothing queued
  EXPECT_FALSE(out.done.load());
  std::thread([tx2 = tx]() mutable {
    EXPECT_TRUE(tx2.try_send(1).has_value());
    EXPECT_TRUE(tx2.try_send(2).has_value());
  }).join();
  ASSERT_TRUE(poll_until(ctx, [&] { return got.size() == 2; }));
  { auto gone = std::move(tx); }
  ASSERT_TRUE(poll_until(ctx, [&] { return out.done.load(); }));
  EXPECT_EQ(got, (std::vector<int>{1, 2}));
  EXPECT_TRUE(out.error.empty());
}

// Many producers mixing non-blocking and blocking sends into a small channel
// drained by a dedicated thread: every accepted value arrives exactly once,
// in each producer's own order, and refusals are only ever kFull.
TEST(BoundedChannelConcurrency, ProducersAndADedicatedReceiverLoseNothing) {
  constexpr int kProducers = 8;
  constexpr int kPerProducer = 5000;
  auto [tx, rx] = bounded::channel<std::pair<int, int>>(64);
  std::atomic<int> dropped{0};
  std::vector<std::pair<int, int>> received;
  std::thread consumer([&, rx = std::move(rx)]() mutable {
    std::vector<std::pair<int, int>> batch;
    for (;;) {
      auto first = rx.recv_for(50ms);
      if (!first) {
        if (first.error() == bounded::RecvError::kClosed) return;
        continue;
      }
      received.push_back(*first);
      batch.clear();
      rx.try_recv_many(batch, 31);
      received.insert(received.end(), batch.begin(), batch.end());
    }
  });
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&, p, mine = tx]() mutable {
      for (int i = 0; i < kPerProducer; ++i) {
        if (p % 2 == 0) {
          ASSERT_TRUE(mine.send({p, i}).has_value());
        } else if (auto r = mine.try_send({p, i}); !r) {
          ASSERT_EQ(r.error().kind, bounded::SendErrorKind::kFull);
          ++dropped;
        }
      }
    });
  }
  for (auto& t : producers) t.join();
  { auto gone = std::move(tx); }
  consumer.join();
  EXPECT_EQ(received.size() + static_cast<std::size_t>(dropped.load()),
            static_cast<std::size_t>(kProducers * kPerProducer));
  std::vector<int> last(kProducers, -1);
  for (auto [p, i] : received) {
    ASSERT_GT(i, last[p]) << "producer " << p;
    last[p] = i;
  }
  for (int p = 0; p < kProducers; p += 2) EXPECT_EQ(last[p], kPerProducer - 1);
}

// Closing while producers are mid-send: every send that reported success is
// received before the receiver sees the end, and none after; then the same
// with the receiver going away, which must destroy what was left (ASan).
TEST(BoundedChannelConcurrency, AcceptedValuesSurviveARacingCloseAndADroppedReceiver) {
  for (int round = 0; round < 20; ++round) {
    auto [tx, rx] = bounded::channel<std::string>(32);
    std::atomic<int> accepted{0};
    std::atomic<bool> go{true};
    std::vector<std::thread> producers;
    for (int p = 0; p < 4; ++p) {
      producers.emplace_back([&, mine = tx]() mutable {
        while (go) {
          auto r = mine.try_send(std::string(40, 'v'));
          if (r) {
            ++accepted;
          } else if (r.error().kind == bounded::SendErrorKind::kClosed) {
            return;
          }
        }
      });
    }
    int received = 0;
    std::thread consumer([&, rx = std::move(rx)]() mutable {
      for (;;) {
        auto v = rx.recv_for(1s);
        if (!v && v.error() == bounded::RecvError::kClosed) return;
        if (v) ++received;
      }
    });
    std::this_thread::sleep_for(2ms);
    tx.close();
    consumer.join();
    go = false;
    for (auto& t : producers) t.join();
    EXPECT_EQ(received, accepted.load()) << "round " << round;
  }
  auto [tx, rx_value] = bounded::channel<std::string>(8);
  auto rx = std::make_unique<bounded::Receiver<std::string>>(std::move(rx_value));
  std::vector<std::thread> producers;
  for (int p = 0; p < 4; ++p) {
    producers.emplace_back([mine = tx]() mutable {
      for (int i = 0; i < 2000; ++i) (void)mine.try_send(std::string(40, 'w'));
    });
  }
  std::this_thread::sleep_for(1ms);
  rx.reset();
  for (auto& t : producers) t.join();
  EXPECT_TRUE(tx.is_closed());
}

// A coroutine receiver on a multi-threaded context with producers on plain
// threads, closed from outside while values are still queued.
TEST(BoundedChannelConcurrency, CoroutineReceiverSeesEveryValueBeforeClose) {
  test_support::ThreadedContext pool(4);
  auto [tx, rx] = bounded::channel<int>(16);
  std::vector<int> got;
  Outcome out;
  asio::co_spawn(pool.context(), receive_all(rx, got), record(out));
  std::vector<std::thread> producers;
  for (int p = 0; p < 4; ++p) {
    producers.emplace_back([p, mine = tx]() mutable {
      for (int i = 0; i < 2000; ++i) ASSERT_TRUE(mine.send(p * 10000 + i).has_value());
    });
  }
  for (auto& t : producers) t.join();
  tx.close();
  ASSERT_TRUE(eventually([&] { return out.done.load(); }));
  pool.join();
  EXPECT_EQ(got.size(), 8000u);
  EXPECT_EQ(std::set<int>(got.begin(), got.end()).size(), 8000u);
}

}  // namespace
}  // namespace didiz::core::async
