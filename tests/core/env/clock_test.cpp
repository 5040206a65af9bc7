#include "core/env/clock.hpp"

#include <gtest/gtest.h>

namespace didiz::core::env {
namespace {

using namespace std::chrono;

TEST(Clock, UnixSecondsRoundDown) {
  const struct {
    system_clock::time_point at;
    std::int64_t seconds;
  } cases[] = {
      {system_clock::time_point{}, 0},
      {system_clock::time_point{} + milliseconds(1999), 1},
      {system_clock::time_point{} - milliseconds(1), -1},  // before 1970: down, not toward zero
      {sys_days{year{2026} / 1 / 31} + hours{12}, 1769860800},
  };
  for (const auto& c : cases) EXPECT_EQ(ManualClock(c.at).unix_seconds(), c.seconds);
}

TEST(Clock, ManualClockMovesOnlyWhenTold) {
  ManualClock clock(sys_days{year{2026} / 1 / 31});
  const auto wall = clock.now();
  const auto mono = clock.monotonic();
  clock.advance(seconds(90));
  EXPECT_EQ(clock.now() - wall, seconds(90));
  EXPECT_EQ(clock.monotonic() - mono, seconds(90));
  // Setting the wall clock back does not move monotonic time.
  clock.set(wall);
  EXPECT_EQ(clock.now(), wall);
  EXPECT_EQ(clock.monotonic() - mono, seconds(90));
}

TEST(Clock, SystemClockIsShared) {
  EXPECT_EQ(system_clock().get(), system_clock().get());
  const auto a = system_clock()->monotonic();
  EXPECT_LE(a, system_clock()->monotonic());
}

}  // namespace
}  // namespace didiz::core::env
