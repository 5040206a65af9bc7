#include "core/cache/sharded_map.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace didiz::core::cache {
namespace {

TEST(ShardedMap, BasicOperations) {
  ShardedMap<std::uint64_t, int> map(6);
  EXPECT_EQ(map.shard_count(), 8u);  // rounded up to a power of two
  EXPECT_EQ(map.insert(1, 10), std::nullopt);
  EXPECT_EQ(map.insert(1, 11), 10);
  EXPECT_EQ(map.get(1), 11);
  EXPECT_FALSE(map.get(2));
  EXPECT_FALSE(map.remove_if(1, [](int v) { return v == 10; }));
  EXPECT_TRUE(map.remove_if(1, [](int v) { return v == 11; }));
  EXPECT_FALSE(map.contains(1));
  for (std::uint64_t k = 0; k < 64; ++k) map.insert(k * 1024, 0);
  EXPECT_EQ(map.size(), 64u);
  map.clear();
  EXPECT_EQ(map.size(), 0u);
  EXPECT_GE(default_shard_count(), 4u);
}

// Concurrency: per-resource gates as the read-through uses them. Many
// threads take the gate of a few keys at once; every concurrent taker of a
// key must get the same gate, and a gate is removed only when the map holds
// the last reference.
TEST(ShardedMapConcurrency, GetOrInsertHandsOutOneValuePerKey) {
  using Gate = std::shared_ptr<std::atomic<int>>;
  ShardedMap<std::string, Gate> gates;
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 4000; ++i) {
        std::string key = "pypi/project-" + std::to_string(i % 5);
        Gate gate = gates.get_or_insert_with(key, [] { return std::make_shared<std::atomic<int>>(0); });
        ++*gate;
        auto current = gates.get(key);
        if (!current || *current != gate) ++mismatches;  // someone removed a gate still in use
        --*gate;
        // Drop our reference first, then remove the gate only if the map is
        // the last holder, as the fetch-gate release does.
        gate.reset();
        gates.remove_if(key, [](const Gate& g) { return g.use_count() == 1; });
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
}  // namespace didiz::core::cache
