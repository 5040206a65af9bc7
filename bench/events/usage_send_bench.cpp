// The cost of reporting one usage event from a request: sixteen threads send
// read events while the aggregator applies them and checkpoints into a real
// metadata store, against the same threads pushing the same message onto a
// bounded Boost.Lockfree queue drained by one thread. Prints the ratio.
#include <benchmark/benchmark.h>
#include <boost/lockfree/queue.hpp>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "../ratio_reporter.hpp"
#include "events/usage/metrics.hpp"
#include "storage/meta/store.hpp"

namespace {

namespace usage = didiz::events::usage;
namespace meta = didiz::storage::meta;
using namespace std::chrono_literals;

usage::UsageEvent event_of(int thread, std::uint64_t i) {
  return usage::ReadEvent{"pypi", "project-" + std::to_string(i & 255),
                          "project-" + std::to_string(i & 255) + "-1.0-py3-none-any.whl", std::nullopt,
                          std::string("upstream-") + std::to_string(thread & 3), 4096};
}

struct Aggregated {
  std::filesystem::path dir;
  std::optional<meta::MetaStore> store;
  std::shared_ptr<usage::UsageMetrics> metrics;

  Aggregated() {
    std::string pattern = (std::filesystem::temp_directory_path() / "didiz-usage-bench-XXXXXX").string();
    dir = ::mkdtemp(pattern.data());
    auto s = meta::MetaStore::open(dir / "didiz.db");
    if (!s) std::abort();
    store.emplace(std::move(*s));
    usage::AggregatorOptions options;
    options.checkpoint_interval = 50ms;  // checkpoints keep running while the threads send
    auto m = usage::start_metrics_aggregator(usage::meta_usage_store(store->downgrade()), options,
                                             didiz::events::system_usage_clock());
    if (!m) std::abort();
    metrics = *m;
  }
};

Aggregated& aggregated() {
  static auto* a = new Aggregated();
  return *a;
}

void BM_SendMetricsEvent(benchmark::State& state) {
  usage::UsageMetrics& m = *aggregated().metrics;
  const std::uint64_t dropped_before = m.dropped();
  std::uint64_t i = 0;
  for (auto _ : state) usage::send_metrics_event(m, event_of(state.thread_index(), i++));
  if (state.thread_index() == 0) state.counters["dropped"] = static_cast<double>(m.dropped() - dropped_before);
}
BENCHMARK(BM_SendMetricsEvent)->Threads(16)->UseRealTime();

struct LockfreeSink {
  boost::lockfree::queue<usage::UsageMessage*, boost::lockfree::capacity<65534>> queue;
  std::atomic<bool> stop{false};
  std::thread drain{[this] {
    while (!stop.load()) {
      usage::UsageMessage* m = nullptr;
      if (queue.pop(m)) {
        delete m;
      } else {
        std::this_thread::yield();
      }
    }
  }};
};

LockfreeSink& lockfree_sink() {
  static auto* s = new LockfreeSink();
  return *s;
}

void BM_LockfreePush(benchmark::State& state) {
  auto& sink = lockfree_sink();
  std::uint64_t i = 0;
  std::uint64_t dropped = 0;
  for (auto _ : state) {
    auto* m = new usage::UsageMessage{event_of(state.thread_index(), i++), 1700000000};
    if (!sink.queue.push(m)) {
      delete m;
      ++dropped;
    }
  }
  if (state.thread_index() == 0) state.counters["dropped"] = static_cast<double>(dropped);
}
BENCHMARK(BM_LockfreePush)->Threads(16)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  didiz::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double ours = reporter.time("BM_SendMetricsEvent/real_time/threads:16");
  const double lockfree = reporter.time("BM_LockfreePush/real_time/threads:16");
  if (ours > 0 && lockfree > 0) std::printf("\nratio send_metrics_event / Boost.Lockfree push: %.2f\n", ours / lockfree);
  benchmark::Shutdown();
  return 0;
}
