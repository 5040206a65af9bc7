// The rate limiter's admit() from 16 threads over 8,192 client keys, against
// the same loop over a sharded map of atomic counters (the least a limiter
// keyed per client could do), printed as a ratio.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <vector>

#include "core/cache/sharded_map.hpp"
#include "driver/rate_limit/rate_limiter.hpp"
#include "../ratio_reporter.hpp"

namespace {

using namespace didiz::driver::rate_limit;
constexpr int kKeys = 8192;

const std::vector<RateLimitKey>& keys() {
  static const auto* k = [] {
    auto* v = new std::vector<RateLimitKey>;
    for (int i = 0; i < kKeys; ++i) {
      boost::asio::ip::address_v4::bytes_type b{10, static_cast<unsigned char>(i >> 16),
                                                static_cast<unsigned char>(i >> 8), static_cast<unsigned char>(i)};
      v->push_back(RateLimitKey::ip(didiz::driver::ClientAddress::from_ip(boost::asio::ip::address_v4(b))));
    }
    return v;
  }();
  return *k;
}

RateLimiter& limiter() {
  static RateLimiter* l = [] {
    RateLimiter::Options o;
    o.enabled = true;
    o.max_clients = kKeys;
    for (auto& c : o.limits) c = ClassLimit{1'000'000'000, 60};  // counting, never denying
    return new RateLimiter(std::move(o));
  }();
  return *l;
}

void BM_RateLimiterAdmit(benchmark::State& state) {
  const auto& k = keys();
  std::size_t i = static_cast<std::size_t>(state.thread_index()) * 977;
  for (auto _ : state) {
    auto denied = limiter().admit(k[i++ % kKeys], RateLimitClass::kListing);
    benchmark::DoNotOptimize(denied);
  }
}
BENCHMARK(BM_RateLimiterAdmit)->Threads(16)->UseRealTime();

void BM_ShardedAtomicCounters(benchmark::State& state) {
  using Map = didiz::core::cache::ShardedMap<std::size_t, std::shared_ptr<std::atomic<std::uint64_t>>>;
  static Map* map = new Map();
  const auto& k = keys();
  std::size_t i = static_cast<std::size_t>(state.thread_index()) * 977;
  for (auto _ : state) {
    const std::size_t key = k[i++ % kKeys].hash();
    auto counter = map->get_or_insert_with(key, [] { return std::make_shared<std::atomic<std::uint64_t>>(0); });
    benchmark::DoNotOptimize(counter->fetch_add(1, std::memory_order_relaxed));
  }
}
BENCHMARK(BM_ShardedAtomicCounters)->Threads(16)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  didiz::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double ours = reporter.time("BM_RateLimiterAdmit/real_time/threads:16");
  const double floor = reporter.time("BM_ShardedAtomicCounters/real_time/threads:16");
  if (ours > 0 && floor > 0) {
    std::printf("RateLimiter::admit vs sharded atomic counters, 16 threads, %d keys: %.2fx the time\n", kKeys,
                ours / floor);
  }
  benchmark::Shutdown();
  return 0;
}
