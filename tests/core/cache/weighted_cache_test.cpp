#include "core/cache/weighted_cache.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace didiz::core::cache {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A clock the test moves by hand.
struct ManualClock {
  std::shared_ptr<std::atomic<Clock::rep>> ticks = std::make_shared<std::atomic<Clock::rep>>(0);
  CacheClock fn() const {
    return [t = ticks] { return Clock::time_point(Clock::duration(t->load())); };
  }
  void advance(Clock::duration d) { *ticks += d.count(); }
};

// Weighs like the serving state's first hot cache: key bytes plus value bytes.
std::uint64_t key_plus_value(const std::string& k, const std::string& v) { return k.size() + v.size(); }

TEST(WeightedCache, EvictsLeastRecentlyUsedUntilTheNewEntryFits) {
  WeightedCache<std::string, std::string> cache({.max_weight = 12, .time_to_live = std::nullopt}, key_plus_value);
  cache.insert("a", "aaa");  // 4
  cache.insert("b", "bbb");  // 4
  cache.insert("c", "ccc");  // 4: full
  ASSERT_TRUE(cache.get("a"));  // a is now the most recently used
  cache.insert("d", "ddddddd");  // 8: evicts b and c, the two least recent
  EXPECT_TRUE(cache.contains("a"));
  EXPECT_FALSE(cache.contains("b"));
  EXPECT_FALSE(cache.contains("c"));
  EXPECT_EQ(cache.get("d"), "ddddddd");
  EXPECT_EQ(cache.weighted_size(), 12u);
  EXPECT_EQ(cache.entry_count(), 2u);

  cache.insert("a", "a");  // replacing re-weighs the entry
  EXPECT_EQ(cache.weighted_size(), 10u);
}

TEST(WeightedCache, EntryHeavierThanTheBudgetIsNotKeptAndDropsTheOldOne) {
  struct Case {
    const char* name;
    std::uint64_t budget;
    std::uint64_t weight;
    bool kept;
  };
  const Case cases[] = {
      {"exactly the budget", 10, 10, true},
      {"one over the budget", 10, 11, false},
      {"zero budget keeps nothing", 0, 1, false},
      {"weight above 32 bits saturates and still fits a large budget", 5'000'000'000ull, 1ull << 40, true},
      {"weight above 32 bits saturates past a smaller budget", 4'000'000'000ull, 1ull << 40, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::uint64_t w = 1;
    WeightedCache<std::string, int> cache({.max_weight = c.budget, .time_to_live = std::nullopt},
                                          [&w](const std::string&, const int&) { return w; });
    cache.insert("k", 1);
    w = c.weight;
    cache.insert("k", 2);
    EXPECT_EQ(cache.get("k"), c.kept ? std::optional<int>(2) : std::nullopt);
    EXPECT_EQ(cache.weighted_size(), c.kept ? std::min(c.weight, kMaxEntryWeight) : 0u);
  }
}

TEST(WeightedCache, EntriesExpireAfterTheirTimeToLive) {
  ManualClock clock;
  WeightedCache<std::string, int> cache({.max_weight = 100, .time_to_live = 30s, .clock = clock.fn()});
  cache.insert("page", 1);
  cache.insert("short", 2, 5s);  // its own lifetime
  clock.advance(5s);
  EXPECT_FALSE(cache.contains("short"));
  clock.advance(24s);
  EXPECT_EQ(cache.get("page"), 1);  // reading does not extend the lifetime
  clock.advance(1s);
  EXPECT_FALSE(cache.get("page"));
  EXPECT_EQ(cache.entry_count(), 0u);

  cache.insert("a", 1);
  cache.insert("b", 2);
  clock.advance(31s);
  EXPECT_EQ(cache.weighted_size(), 2u);  // not yet met by a reader
  cache.purge_expired();
  EXPECT_EQ(cache.weighted_size(), 0u);
}

TEST(WeightedCache, GetOrInsertAndInvalidateAll) {
  WeightedCache<std::string, std::shared_ptr<int>> buckets({.max_weight = 2, .time_to_live = std::nullopt});
  auto first = buckets.get_or_insert_with("client-a", [] { return std::make_shared<int>(1); });
  auto again = buckets.get_or_insert_with("client-a", [] { return std::make_shared<int>(2); });
  EXPECT_EQ(first, again);
  buckets.insert("client-b", std::make_shared<int>(3));
  buckets.insert("client-c", std::make_shared<int>(4));  // the count budget evicts client-a
  EXPECT_FALSE(buckets.contains("client-a"));
  buckets.invalidate_all();
  EXPECT_EQ(buckets.entry_count(), 0u);
  EXPECT_FALSE(buckets.get("client-c"));
}

// Concurrency: threads insert, read and remove overlapping keys; the budget
// holds at every observation and the books balance at the end.
TEST(WeightedCacheConcurrency, BudgetHoldsUnderThreads) {
  WeightedCache<std::string, std::string> cache({.max_weight = 4096, .time_to_live = std::nullopt}, key_plus_value);
  std::atomic<bool> over_budget{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 5000; ++i) {
        std::string key = "k" + std::to_string((i * 7 + t) % 300);
        switch (i % 4) {
          case 0: cache.insert(key, std::string(static_cast<std::size_t>(i % 97), 'x')); break;
          case 1: (void)cache.get(key); break;
          case 2: (void)cache.get_or_insert_with(key, [] { return std::string(10, 'y'); }); break;
          default: (void)cache.remove(key); break;
        }
        if (cache.weighted_size() > cache.max_weight()) over_budget = true;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_FALSE(over_budget);
  std::uint64_t total = 0;
  for (int k = 0; k < 300; ++k) {
    std::string key = "k" + std::to_string(k);
    if (auto v = cache.get(key)) total += key.size() + v->size();
  }
  EXPECT_EQ(total, cache.weighted_size());
}

}  // namespace
}  // namespace didiz::core::cache
