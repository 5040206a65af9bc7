#include "core/async/keyed_semaphore.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "async_support.hpp"
#include "core/async/task_tracker.hpp"

namespace didiz::core::async {
namespace {

using test_support::Outcome;
using test_support::poll_until;
using test_support::record;

TEST(KeyedSemaphore, KeysHaveTheirOwnPermits) {
  KeyedSemaphore keyed("scope", 1);
  auto a = keyed.try_acquire("a");
  ASSERT_TRUE(a);
  EXPECT_FALSE(keyed.try_acquire("a"));
  EXPECT_TRUE(keyed.try_acquire("b"));
  EXPECT_EQ(keyed.keys(), 2u);

  boost::asio::io_context io;
  Outcome waited;
  bool got = false;
  auto wait = [&]() -> boost::asio::awaitable<void> {
    auto permit = co_await keyed.acquire("a");
    got = permit.held();
  };
  boost::asio::co_spawn(io, wait(), record(waited));
  io.poll();
  EXPECT_FALSE(got);  // queued behind the held permit
  a.reset();
  ASSERT_TRUE(poll_until(io, [&] { return waited.done.load(); }));
  EXPECT_TRUE(got);
  EXPECT_EQ(keyed.available_permits("a"), 1u);
}

TEST(TaskTracker, WaitEndsOnceClosedAndEmpty) {
  TaskTracker tracker;
  auto task = tracker.track();
  boost::asio::io_context io;
  Outcome waited;
  boost::asio::co_spawn(io, tracker.wait(), record(waited));
  io.poll();
  tracker.close();
  io.poll();
  EXPECT_FALSE(waited.done.load());  // closed but one task left
  task.release();
  ASSERT_TRUE(poll_until(io, [&] { return waited.done.load(); }));
  EXPECT_EQ(tracker.len(), 0u);
}

}  // namespace
}  // namespace didiz::core::async
