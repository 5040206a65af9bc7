#include "core/async/cancellation_token.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>

#include <thread>
#include <vector>

#include "core/async/async_support.hpp"

namespace didiz::core::async {
namespace {

namespace asio = boost::asio;
using test_support::Outcome;
using test_support::poll_until;
using test_support::record;

asio::awaitable<void> until_cancelled(CancellationToken token) { co_await token.cancelled(); }

TEST(CancellationToken, CancellingReachesDescendantsButNeverAncestors) {
  CancellationToken root;
  CancellationToken run = root.child();
  CancellationToken step = run.child();
  CancellationToken sibling = root.child();

  step.cancel();
  EXPECT_TRUE(step.is_cancelled());
  EXPECT_FALSE(run.is_cancelled());
  EXPECT_FALSE(root.is_cancelled());

  root.cancel();
  root.cancel();  // idempotent
  EXPECT_TRUE(run.is_cancelled());
  EXPECT_TRUE(sibling.is_cancelled());
  EXPECT_TRUE(root.child().is_cancelled());  // born cancelled
  CancellationToken copy = root;
  EXPECT_TRUE(copy.is_cancelled());
}

TEST(CancellationToken, WakesWaitersOfEveryGeneration) {
  asio::io_context ctx;
  CancellationToken root;
  CancellationToken child = root.child();
  Outcome on_root, on_child, on_grandchild;
  asio::co_spawn(ctx, until_cancelled(root), record(on_root));
  asio::co_spawn(ctx, until_cancelled(child), record(on_child));
  asio::co_spawn(ctx, until_cancelled(child.child()), record(on_grandchild));
  ctx.poll();
  EXPECT_FALSE(on_root.done || on_child.done || on_grandchild.done);
  std::thread([root] { root.cancel(); }).join();
  ASSERT_TRUE(poll_until(ctx, [&] { return on_root.done && on_child.done && on_grandchild.done; }));
  EXPECT_FALSE(on_root.aborted || on_child.aborted || on_grandchild.aborted);

  Outcome already;
  asio::co_spawn(ctx, until_cancelled(child), record(already));
  ASSERT_TRUE(poll_until(ctx, [&] { return already.done.load(); }));
}

TEST(CancellationToken, AWaiterThatIsItselfCancelledStopsWaiting) {
  asio::io_context ctx;
  CancellationToken token;
  asio::cancellation_signal signal;
  Outcome out;
  asio::co_spawn(ctx, until_cancelled(token), asio::bind_cancellation_slot(signal.slot(), record(out)));
  ctx.poll();
  signal.emit(asio::cancellation_type::terminal);
  ASSERT_TRUE(poll_until(ctx, [&] { return out.done.load(); }));
  EXPECT_TRUE(out.aborted);
  EXPECT_FALSE(token.is_cancelled());
}

// Concurrency: children are created and dropped on many threads while the
// root is cancelled; every child that outlives the cancel sees it.
TEST(CancellationTokenConcurrency, ChildrenComingAndGoingDuringCancel) {
  CancellationToken root;
  std::atomic<bool> go{false};
  std::atomic<int> missed{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      while (!go) std::this_thread::yield();
      for (int i = 0; i < 2000; ++i) {
        CancellationToken c = root.child().child();
        if (i == 1000) root.cancel();
        if (i > 1000 && !c.is_cancelled()) ++missed;
      }
    });
  }
  go = true;
  for (auto& t : threads) t.join();
  EXPECT_EQ(missed.load(), 0);
}

}  // namespace
}  // namespace didiz::core::async
