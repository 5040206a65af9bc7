// Costs of the shared concurrency primitives on their hot paths: taking and
// returning a permit (lock-free try and coroutine acquire), and hits in the
// weighted cache and the sharded map, from one thread and from eight.

#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <memory>
#include <string>

#include "core/async/semaphore.hpp"
#include "core/cache/sharded_map.hpp"
#include "core/cache/weighted_cache.hpp"

namespace {

namespace asio = boost::asio;
using didiz::core::async::Semaphore;
using didiz::core::cache::ShardedMap;
using didiz::core::cache::WeightedCache;

void BM_SemaphoreTryAcquireRelease(benchmark::State& state) {
  static Semaphore sem("bench", 64);
  for (auto _ : state) {
    auto permit = sem.try_acquire();
    benchmark::DoNotOptimize(permit);
  }
}
BENCHMARK(BM_SemaphoreTryAcquireRelease)->Threads(1)->Threads(8);

void BM_SemaphoreCoroutineAcquire(benchmark::State& state) {
  Semaphore sem("bench", 1);
  asio::io_context ctx;
  for (auto _ : state) {
    asio::co_spawn(
        ctx,
        [sem]() -> asio::awaitable<void> {
          for (int i = 0; i < 100; ++i) auto permit = co_await sem.acquire();
        },
        asio::detached);
    ctx.restart();
    ctx.run();
  }
  state.SetItemsProcessed(state.iterations() * 100);
}
BENCHMARK(BM_SemaphoreCoroutineAcquire);

std::string key_of(int i) { return "pypi/project-" + std::to_string(i); }

void BM_WeightedCacheHit(benchmark::State& state) {
  static auto* cache = [] {
    auto* c = new WeightedCache<std::string, std::shared_ptr<const std::string>>(
        {.max_weight = 64 << 20},
        [](const std::string& k, const std::shared_ptr<const std::string>& v) { return k.size() + v->size(); });
    for (int i = 0; i < 4096; ++i) c->insert(key_of(i), std::make_shared<const std::string>(2048, 'x'));
    return c;
  }();
  int i = static_cast<int>(state.thread_index()) * 131;
  for (auto _ : state) {
    auto hit = cache->get(key_of(i++ & 4095));
    benchmark::DoNotOptimize(hit);
  }
}
BENCHMARK(BM_WeightedCacheHit)->Threads(1)->Threads(8);

void BM_ShardedMapHit(benchmark::State& state) {
  static auto* map = [] {
    auto* m = new ShardedMap<std::string, std::shared_ptr<int>>();
    for (int i = 0; i < 4096; ++i) m->insert(key_of(i), std::make_shared<int>(i));
    return m;
  }();
  int i = static_cast<int>(state.thread_index()) * 131;
  for (auto _ : state) {
    auto hit = map->get(key_of(i++ & 4095));
    benchmark::DoNotOptimize(hit);
  }
}
BENCHMARK(BM_ShardedMapHit)->Threads(1)->Threads(8);

}  // namespace

BENCHMARK_MAIN();
