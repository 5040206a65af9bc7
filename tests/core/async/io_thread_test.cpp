#include "core/async/io_thread.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace didiz::core::async {
namespace {

TEST(IoThreadMark, MarksOnlyTheHoldingThreadWhileItLives) {
  EXPECT_FALSE(on_io_thread());
  {
    IoThreadMark mark;
    EXPECT_TRUE(on_io_thread());
    bool other = true;
    std::thread([&] { other = on_io_thread(); }).join();
    EXPECT_FALSE(other);
  }
  EXPECT_FALSE(on_io_thread());
  forbid_on_io_thread("a blocking send");  // not marked: passes
}

#ifndef NDEBUG
TEST(IoThreadMarkDeathTest, BlockingWorkOnAnIoThreadStopsTheProcess) {
  EXPECT_DEATH(
      {
        IoThreadMark mark;
        forbid_on_io_thread("a metadata write transaction");
      },
      "a metadata write transaction must not run on an I/O thread");
}
#endif

}  // namespace
}  // namespace didiz::core::async

#include "core/async/bounded_channel.hpp"

namespace didiz::core::async {
namespace {

#ifndef NDEBUG
TEST(IoThreadMarkDeathTest, ABlockingSendOnAnIoThreadStopsTheProcess) {
  auto [tx, rx] = bounded::channel<int>(1);
  EXPECT_TRUE(tx.try_send(1));  // never blocks: allowed anywhere
  EXPECT_DEATH(
      {
        IoThreadMark mark;
        (void)tx.send(2);
      },
      "a blocking channel send must not run on an I/O thread");
}
#endif

}  // namespace
}  // namespace didiz::core::async
