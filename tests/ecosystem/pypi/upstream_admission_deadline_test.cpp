// The Python index's upstream fetches wait at most 30 seconds for a permit of
// the upstream's concurrency limit; the serving state's admission holds that
// deadline, checked here on its default wait.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include "driver/rate_limit/upstream_admission.hpp"

namespace didiz::pypi {
namespace {

using driver::rate_limit::UpstreamAdmission;
using driver::rate_limit::UpstreamDenial;
using driver::rate_limit::UpstreamPermit;
using Outcome = std::optional<std::expected<UpstreamPermit, UpstreamDenial>>;
using namespace std::chrono_literals;

// Starts one admission after `delay`.
void admit_after(boost::asio::io_context& io, const UpstreamAdmission& a, std::chrono::milliseconds delay,
                 Outcome& out) {
  boost::asio::co_spawn(
      io,
      [&io, &a, delay, &out]() -> boost::asio::awaitable<void> {
        boost::asio::steady_timer t(io, delay);
        co_await t.async_wait(boost::asio::use_awaitable);
        out = co_await a.admit("pypi");
      },
      boost::asio::detached);
}

void drop_after(boost::asio::io_context& io, std::chrono::milliseconds delay, Outcome& held) {
  boost::asio::co_spawn(
      io,
      [&io, delay, &held]() -> boost::asio::awaitable<void> {
        boost::asio::steady_timer t(io, delay);
        co_await t.async_wait(boost::asio::use_awaitable);
        held.reset();
      },
      boost::asio::detached);
}

TEST(UpstreamAdmissionDeadline, PermitFreedAt29SecondsIsTakenAndTheWaitEndsAt30HoldingNothing) {
  boost::asio::io_context io;
  auto pool = UpstreamAdmission::make_process_pool();
  auto a = UpstreamAdmission::build({{"pypi", 1}}, pool);  // the default wait
  Outcome holder, early, late;
  admit_after(io, a, 0ms, holder);
  admit_after(io, a, 0ms, early);     // waits from 0 s
  drop_after(io, 29'000ms, holder);   // the slot frees at 29 s: `early` takes it
  admit_after(io, a, 1'000ms, late);  // waits from 1 s behind `early`, which keeps the slot
  const auto start = std::chrono::steady_clock::now();
  io.run();
  const auto took = std::chrono::steady_clock::now() - start;

  ASSERT_TRUE(early && *early);
  EXPECT_TRUE((*early)->holds_permits());
  ASSERT_TRUE(late && !*late);
  EXPECT_EQ(late->error().reason, "wait_timeout");
  // The timed-out wait holds neither the index ticket nor the process permit.
  EXPECT_EQ(pool.available_permits(), driver::rate_limit::kProcessUpstreamTickets - 1);
  auto snap = a.snapshot().at(0);
  EXPECT_EQ(snap.in_flight, 1u);
  EXPECT_EQ(snap.waiting, 0u);
  EXPECT_EQ(snap.timed_out, 1u);
  EXPECT_GE(took, 31s);
}

TEST(UpstreamAdmissionDeadline, AnOverflowingDeadlineWaitsUnbounded) {
  boost::asio::io_context io;
  auto a = UpstreamAdmission::build({{"pypi", 1}}, UpstreamAdmission::make_process_pool(),
                                    std::chrono::steady_clock::duration::max());
  Outcome holder, waiting;
  admit_after(io, a, 0ms, holder);
  admit_after(io, a, 0ms, waiting);
  io.run_for(300ms);
  ASSERT_TRUE(holder && *holder);
  EXPECT_FALSE(waiting.has_value());  // neither denied at once nor admitted
  holder.reset();
  io.run_for(300ms);
  ASSERT_TRUE(waiting && *waiting);
  io.stop();
}

}  // namespace
}  // namespace didiz::pypi
