// The read-side lookups every index request makes (route resolution, ticket
// charge, page-cache hit), each from 16 threads, against the same number of
// lookups in a bare sharded map; printed as ratios.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "../ratio_reporter.hpp"
#include "core/cache/sharded_map.hpp"
#include "index/route_trie.hpp"
#include "index/serving_state.hpp"

namespace {

using namespace didiz;

constexpr int kKeys = 256;

struct World {
  index::RouteTrie trie;
  std::vector<std::string> paths;
  std::vector<std::string> projects;
  std::vector<std::string> page_keys;
  std::unique_ptr<index::IndexServingState> serving;
  core::cache::ShardedMap<std::string, std::shared_ptr<const std::string>> bare;

  World() {
    serving = std::make_unique<index::IndexServingState>(256ull << 20, 300, [] { return std::int64_t{1'700'000'000}; });
    auto body = std::make_shared<const std::string>(4096, 'x');
    for (int i = 0; i < kKeys; ++i) {
      const std::string route = "team" + std::to_string(i % 16) + "/catalog" + std::to_string(i);
      trie.insert(route, static_cast<std::size_t>(i));
      paths.push_back(route + "/simple/project" + std::to_string(i) + "/");
      projects.push_back("project" + std::to_string(i));
      page_keys.push_back(serving->tickets().charge(route, projects.back(), "simple.json"));
      serving->insert_page(page_keys.back(), index::CachedPage{body, 1'700'000'000 + 3600, 0, 0});
      bare.insert(page_keys.back(), body);
    }
  }
};

World& world() {
  static World w;
  return w;
}

void BM_RouteResolution(benchmark::State& state) {
  World& w = world();
  std::size_t i = static_cast<std::size_t>(state.thread_index()) * 7;
  for (auto _ : state) {
    benchmark::DoNotOptimize(w.trie.resolve(w.paths[i++ % kKeys]));
  }
}
BENCHMARK(BM_RouteResolution)->Threads(16)->UseRealTime();

void BM_TicketCharge(benchmark::State& state) {
  World& w = world();
  std::size_t i = static_cast<std::size_t>(state.thread_index()) * 7;
  for (auto _ : state) {
    const std::size_t k = i++ % kKeys;
    benchmark::DoNotOptimize(w.serving->tickets().charge("team", w.projects[k], "simple.json"));
  }
}
BENCHMARK(BM_TicketCharge)->Threads(16)->UseRealTime();

void BM_PageCacheHit(benchmark::State& state) {
  World& w = world();
  std::size_t i = static_cast<std::size_t>(state.thread_index()) * 7;
  for (auto _ : state) {
    benchmark::DoNotOptimize(w.serving->cached_page(w.page_keys[i++ % kKeys]));
  }
}
BENCHMARK(BM_PageCacheHit)->Threads(16)->UseRealTime();

void BM_BareShardedMapLookup(benchmark::State& state) {
  World& w = world();
  std::size_t i = static_cast<std::size_t>(state.thread_index()) * 7;
  for (auto _ : state) {
    benchmark::DoNotOptimize(w.bare.get(w.page_keys[i++ % kKeys]));
  }
}
BENCHMARK(BM_BareShardedMapLookup)->Threads(16)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  didiz::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double floor = reporter.time("BM_BareShardedMapLookup/real_time/threads:16");
  for (const char* name : {"BM_RouteResolution", "BM_TicketCharge", "BM_PageCacheHit"}) {
    const double ours = reporter.time(std::string(name) + "/real_time/threads:16");
    if (ours > 0 && floor > 0) {
      std::printf("%s vs a bare sharded map lookup, 16 threads, %d keys: %.2fx the time\n", name, kKeys, ours / floor);
    }
  }
  benchmark::Shutdown();
  return 0;
}
