// Fetch gates and resource tickets under concurrent use; run under the
// thread sanitizer build as well.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "core/async/async_support.hpp"
#include "index/fetch_gates.hpp"
#include "index/ticket_cache.hpp"

namespace didiz::index {
namespace {

namespace asio = boost::asio;
using core::async::SemaphorePermit;
using core::async::test_support::Outcome;
using core::async::test_support::poll_until;
using core::async::test_support::record;

TEST(FetchGates, HoldersShareOneGateAndTheLastLeavesTheMap) {
  ResourceFetchGates gates;
  {
    auto a = acquire_resource_fetch_gate(gates, "pypi:numpy");
    auto b = acquire_resource_fetch_gate(gates, "pypi:numpy");
    EXPECT_EQ(a.gate(), b.gate());
    EXPECT_EQ(a.gate()->holders.load(), 2u);
    EXPECT_EQ(a.gate()->version.load(), 1u);  // the joiner published once
    {
      auto moved = std::move(b);
    }
    EXPECT_EQ(gates.size(), 1u);
    EXPECT_EQ(a.gate()->holders.load(), 1u);
  }
  EXPECT_EQ(gates.size(), 0u);
}

TEST(FetchGates, ARetiredGateNeverTouchesItsSuccessor) {
  ResourceFetchGates gates;
  auto a = std::make_optional(acquire_resource_fetch_gate(gates, "k"));
  auto b = acquire_resource_fetch_gate(gates, "k");
  release_resource_fetch_gate(gates, "k");  // two holders: stays
  EXPECT_EQ(gates.size(), 1u);
  a.reset();
  release_resource_fetch_gate(gates, "k");  // one holder: retired
  EXPECT_EQ(gates.size(), 0u);
  auto fresh = acquire_resource_fetch_gate(gates, "k");
  EXPECT_NE(fresh.gate(), b.gate());
  { auto gone = std::move(b); }
  EXPECT_EQ(gates.size(), 1u);
  EXPECT_EQ(fresh.gate()->holders.load(), 1u);
}

TEST(FetchGatesConcurrency, SixtyFourWaitersForOneMissingResourceRunOneFetch) {
  asio::thread_pool pool(4);
  ResourceFetchGates gates;
  std::atomic<int> fetches{0}, served{0}, inside{0}, overlap{0};
  std::atomic<bool> stored{false};
  std::vector<std::future<void>> done;
  for (int i = 0; i < 64; ++i) {
    auto task = [&]() -> asio::awaitable<void> {
      auto guard = acquire_resource_fetch_gate(gates, "pypi:numpy");
      SemaphorePermit lock = co_await index_serving_guard(guard);
      if (inside.fetch_add(1) != 0) overlap.fetch_add(1);
      if (!stored.load()) {
        fetches.fetch_add(1);
        asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(20));
        co_await timer.async_wait(asio::use_awaitable);
        stored.store(true);
      }
      served.fetch_add(1);
      inside.fetch_sub(1);
      release_resource_fetch_gate(gates, "pypi:numpy");
    };
    done.push_back(asio::co_spawn(pool, std::move(task), asio::use_future));
  }
  for (auto& f : done) f.get();
  pool.join();
  EXPECT_EQ(fetches.load(), 1);
  EXPECT_EQ(served.load(), 64);
  EXPECT_EQ(overlap.load(), 0);
  EXPECT_EQ(gates.size(), 0u);
}

TEST(FetchGatesConcurrency, ACancelledWaiterLeavesNothingBehind) {
  asio::io_context ctx;
  ResourceFetchGates gates;
  auto holder_guard = std::make_optional(acquire_resource_fetch_gate(gates, "k"));
  auto holder_lock = try_index_serving_guard(*holder_guard);
  ASSERT_TRUE(holder_lock.has_value());
  auto gate = holder_guard->gate();

  auto waiter = [&](std::shared_ptr<bool> got) -> asio::awaitable<void> {
    auto guard = acquire_resource_fetch_gate(gates, "k");
    SemaphorePermit lock = co_await index_serving_guard(guard);
    *got = true;
  };
  asio::cancellation_signal cancel_a;
  auto got_a = std::make_shared<bool>(false), got_b = std::make_shared<bool>(false);
  Outcome a, b;
  asio::co_spawn(ctx, waiter(got_a), asio::bind_cancellation_slot(cancel_a.slot(), record(a)));
  asio::co_spawn(ctx, waiter(got_b), record(b));
  ASSERT_TRUE(poll_until(ctx, [&] { return gate->lock.waiting() == 2; }));
  EXPECT_EQ(gate->holders.load(), 3u);

  cancel_a.emit(asio::cancellation_type::terminal);  // the client went away
  ASSERT_TRUE(poll_until(ctx, [&] { return a.done.load(); }));
  EXPECT_TRUE(a.aborted);
  EXPECT_FALSE(*got_a);
  EXPECT_EQ(gate->lock.waiting(), 1u);
  EXPECT_EQ(gate->holders.load(), 2u);  // its gate guard was dropped too

  holder_lock.reset();
  ASSERT_TRUE(poll_until(ctx, [&] { return b.done.load(); }));
  EXPECT_TRUE(*got_b);
  EXPECT_TRUE(b.error.empty()) << b.error;
  holder_guard.reset();
  EXPECT_EQ(gates.size(), 0u);
  EXPECT_FALSE(gate->lock.locked());
}

TEST(FetchGatesConcurrency, BackgroundRefreshGivesUpWhileAFetchIsInFlight) {
  ResourceFetchGates gates;
  auto fetcher = acquire_resource_fetch_gate(gates, "k");
  auto lock = try_index_serving_guard(fetcher);
  ASSERT_TRUE(lock.has_value());
  {
    auto refresh = acquire_resource_fetch_gate(gates, "k");
    EXPECT_FALSE(try_index_serving_guard(refresh).has_value());
  }
  // The lock guard outlives the gate guard.
  { auto gone = std::move(fetcher); }
  EXPECT_EQ(gates.size(), 0u);
  EXPECT_TRUE(lock->held());
}

// ---- tickets ----

std::uint64_t ticket_of(const std::string& key) { return std::stoull(key.substr(key.rfind('\0') + 1)); }

TEST(ResourceTickets, SameTicketAcrossRepresentationsAndHigherAfterRevoke) {
  ResourceTicketCache tickets;
  const auto json = tickets.charge("pypi", "numpy", "simple.json");
  const auto html = tickets.charge("pypi", "numpy", "simple.html");
  EXPECT_EQ(json, std::string("pypi\0numpy\0simple.json\0" "0", 24));
  EXPECT_EQ(ticket_of(json), ticket_of(html));
  EXPECT_EQ(tickets.charge("pypi", "numpy", "simple.json"), json);
  EXPECT_EQ(tickets.total_weight(), std::string("pypi:numpy", 10).size() + kTicketEntryOverhead);
  tickets.revoke("pypi", "numpy");
  EXPECT_EQ(tickets.total_weight(), 0u);
  EXPECT_GT(ticket_of(tickets.charge("pypi", "numpy", "simple.json")), ticket_of(json));
  tickets.clear();
  EXPECT_EQ(tickets.entry_count(), 0u);
  EXPECT_EQ(ticket_of(tickets.charge("pypi", "numpy", "simple.json")), 2u);  // never reset
}

TEST(ResourceTickets, SmallestKeysAreEvictedFirstWithinTheBudget) {
  ResourceTicketCache tickets;
  // Each key "r", NUL, resource weighs exactly 1 MiB: eight fill the budget.
  const std::size_t n = (1u << 20) - kTicketEntryOverhead - 2;
  auto res = [&](char c) { return std::string(n, c); };
  std::vector<std::uint64_t> first;
  for (char c = 'b'; c <= 'i'; ++c) first.push_back(ticket_of(tickets.charge("r", res(c), "x")));
  EXPECT_EQ(tickets.total_weight(), kTicketBudget);
  tickets.charge("r", res('a'), "x");  // evicts the smallest stored key, "b..."
  EXPECT_EQ(tickets.total_weight(), kTicketBudget);
  EXPECT_EQ(ticket_of(tickets.charge("r", res('c'), "x")), first[1]);
  EXPECT_GT(ticket_of(tickets.charge("r", res('b'), "x")), first.back());
}

TEST(ResourceTickets, AKeyOverTheBudgetIsNeverRemembered) {
  ResourceTicketCache tickets;
  tickets.charge("r", "small", "x");
  const std::string fits(8'388'320 - 2, 'f');     // key of 8,388,320 bytes
  const std::string too_big(8'388'321 - 2, 'g');  // one byte more
  const auto t1 = ticket_of(tickets.charge("r", too_big, "x"));
  const auto t2 = ticket_of(tickets.charge("r", too_big, "x"));
  EXPECT_GT(t2, t1);
  EXPECT_EQ(tickets.entry_count(), 1u);
  const auto f1 = ticket_of(tickets.charge("r", fits, "x"));
  EXPECT_EQ(ticket_of(tickets.charge("r", fits, "x")), f1);
  EXPECT_EQ(tickets.entry_count(), 1u);  // the small key made room
  EXPECT_EQ(tickets.total_weight(), kTicketBudget);
}

TEST(ResourceTicketsConcurrency, ChargesAfterARevokeAlwaysGetHigherTickets) {
  ResourceTicketCache tickets;
  std::atomic<int> regressions{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      const std::string own = "own" + std::to_string(t);
      std::uint64_t last = 0;
      for (int i = 0; i < 2000; ++i) {
        const auto before = ticket_of(tickets.charge("r", own, "x"));
        if (before < last) regressions.fetch_add(1);
        tickets.revoke("r", own);
        last = ticket_of(tickets.charge("r", own, "y"));
        if (last <= before) regressions.fetch_add(1);
        tickets.charge("r", "shared" + std::to_string(i % 7), "x");
        if (i % 500 == 0) tickets.clear();
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(regressions.load(), 0);
  EXPECT_LE(tickets.total_weight(), kTicketBudget);
}

}  // namespace
}  // namespace didiz::index
