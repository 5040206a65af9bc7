#include "index/serving_state.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace didiz::index {
namespace {

// One settable clock drives page expiry, page lifetimes and marks.
struct ServingFixture : ::testing::Test {
  std::shared_ptr<std::atomic<std::int64_t>> now = std::make_shared<std::atomic<std::int64_t>>(1'700'000'000);
  UnixClock clock() {
    return [now = now] { return now->load(); };
  }
  CachedPage page(std::string body, std::int64_t expires) {
    return CachedPage{std::make_shared<const std::string>(std::move(body)), expires, 7, 9};
  }
};

TEST_F(ServingFixture, AMarkHoldsForTwentyNineSecondsAndIsRefreshedBySettingIt) {
  IndexServingState state(1 << 20, 60, clock());
  const std::string key = std::string("project\0numpy", 13);
  const std::int64_t t = now->load();
  state.mark_recent_event(key);
  *now = t + 29;
  EXPECT_TRUE(state.has_recent_event(key));
  *now = t + 30;
  EXPECT_FALSE(state.has_recent_event(key));
  *now = t + 29;  // removed when found expired
  EXPECT_FALSE(state.has_recent_event(key));

  *now = t + 100;
  state.mark_recent_event(key);
  *now = t + 120;
  state.mark_recent_event(key);  // refreshes
  *now = t + 145;
  EXPECT_TRUE(state.has_recent_event(key));
  EXPECT_FALSE(state.has_recent_event("other"));
}

TEST_F(ServingFixture, MarksCompareTheirOwnExpiryAndOversizedMarksAreNotStored) {
  IndexServingState state(1 << 20, 60, clock());
  const std::int64_t t = now->load();
  state.mark_recent_event("a");
  *now = t + 40;
  EXPECT_FALSE(state.has_recent_event("a"));
  const std::string huge(kMarkBudget - kMarkOverhead + 1, 'x');
  state.mark_recent_event(huge);
  EXPECT_FALSE(state.has_recent_event(huge));
  const std::string fits(kMarkBudget - kMarkOverhead, 'y');
  state.mark_recent_event(fits);
  EXPECT_TRUE(state.has_recent_event(fits));
}

TEST_F(ServingFixture, PagesAnswerBeforeTheirExpiryAndLiveAtLeastOneSecond) {
  IndexServingState state(1 << 20, 0, clock());  // cache_ttl_secs 0 behaves as 1
  const std::int64_t t = now->load();
  state.insert_page("k", page("body", t + 3600));
  auto hit = state.cached_page("k");
  ASSERT_TRUE(hit);
  EXPECT_EQ(*hit->body, "body");
  EXPECT_EQ(hit->first, 7);
  EXPECT_EQ(hit->second, 9);
  *now = t + 1;
  EXPECT_FALSE(state.cached_page("k"));

  state.insert_page("past", page("old", t));  // expiry already reached
  EXPECT_FALSE(state.cached_page("past"));

  IndexServingState longer(1 << 20, 300, clock());
  longer.insert_page("k", page("body", t + 10));
  *now = t + 9;
  EXPECT_TRUE(longer.cached_page("k"));
  *now = t + 10;
  EXPECT_FALSE(longer.cached_page("k"));  // its own expiry first
}

TEST_F(ServingFixture, RevokingAResourceMakesBothRepresentationsMiss) {
  IndexServingState state(1 << 20, 300, clock());
  const std::int64_t t = now->load();
  const auto json = state.tickets().charge("pypi", "numpy", "simple.json");
  const auto html = state.tickets().charge("pypi", "numpy", "simple.html");
  state.insert_page(json, page("j", t + 100));
  state.insert_page(html, page("h", t + 100));
  EXPECT_TRUE(state.cached_page(state.tickets().charge("pypi", "numpy", "simple.json")));
  state.tickets().revoke("pypi", "numpy");
  EXPECT_FALSE(state.cached_page(state.tickets().charge("pypi", "numpy", "simple.json")));
  EXPECT_FALSE(state.cached_page(state.tickets().charge("pypi", "numpy", "simple.html")));
}

TEST_F(ServingFixture, AfterAResetEveryPageAndMarkMissesAndTicketsKeepRising) {
  IndexServingState state(64ull << 20, 300, clock());
  ASSERT_GT(state.page_shard_count(), 1u);
  const std::int64_t t = now->load();
  std::vector<std::string> keys;
  for (int i = 0; i < 50; ++i) {
    keys.push_back(state.tickets().charge("pypi", "p" + std::to_string(i), "simple.json"));
    state.insert_page(keys.back(), page("b", t + 100));
  }
  state.mark_recent_event("m");
  for (const auto& k : keys) ASSERT_TRUE(state.cached_page(k));
  state.reset_serving_caches();
  for (const auto& k : keys) EXPECT_FALSE(state.cached_page(k));
  EXPECT_FALSE(state.has_recent_event("m"));
  EXPECT_EQ(state.tickets().entry_count(), 0u);
  const auto again = state.tickets().charge("pypi", "p0", "simple.json");
  EXPECT_NE(again, keys[0]);
  EXPECT_EQ(again, std::string("pypi\0p0\0simple.json\0" "50", 22));
}

TEST_F(ServingFixture, PagesStayWithinTheConfiguredBytes) {
  IndexServingState state(4096, 300, clock());
  const std::int64_t t = now->load();
  for (int i = 0; i < 100; ++i) state.insert_page("k" + std::to_string(i), page(std::string(100, 'x'), t + 100));
  int present = 0;
  for (int i = 0; i < 100; ++i) present += state.cached_page("k" + std::to_string(i)) ? 1 : 0;
  EXPECT_GT(present, 0);
  EXPECT_LE(present, 4096 / 102);
  state.insert_page("huge", page(std::string(5000, 'x'), t + 100));
  EXPECT_FALSE(state.cached_page("huge"));
}

TEST_F(ServingFixture, MarksAndPagesFromManyThreads) {
  IndexServingState state(8ull << 20, 300, clock());
  std::vector<std::thread> threads;
  std::atomic<int> misses{0};
  for (int th = 0; th < 8; ++th) {
    threads.emplace_back([&, th] {
      for (int i = 0; i < 500; ++i) {
        const std::string key = "t" + std::to_string(th) + "/" + std::to_string(i);
        state.insert_page(key, page("b", now->load() + 100));
        if (!state.cached_page(key)) misses.fetch_add(1);
        state.mark_recent_event(key);
        if (!state.has_recent_event(key)) misses.fetch_add(1);
        if (th == 0 && i % 100 == 0) now->fetch_add(1);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(misses.load(), 0);
}

}  // namespace
}  // namespace didiz::index
