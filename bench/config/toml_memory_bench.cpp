// Parses 16 MiB TOML documents of the shapes that cost the most per byte (one
// long array of small numbers, of empty strings, of one-element arrays, and
// many short keys) and reports, beside the time, the heap the parse keeps at
// its peak and in the finished tree, each as a multiple of the document's size.
//
// The counters come from the allocator's own statistics (mallinfo2: bytes in
// use on the heap plus mapped blocks), sampled around the parse; the peak is
// the process's resident high-water mark growth, which also covers the
// parser's transient buffers.

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>

#include <string>

#include "config/toml/parser.hpp"

namespace {

constexpr std::size_t kDocument = std::size_t{16} << 20;

std::string repeated(std::string_view head, std::string_view item, std::string_view tail) {
  std::string s(head);
  while (s.size() + item.size() + tail.size() < kDocument) s.append(item);
  s.append(tail);
  return s;
}

std::string many_keys() {
  std::string s;
  for (std::size_t i = 0; s.size() < kDocument - 32; ++i) s += "k" + std::to_string(i) + "=1\n";
  return s;
}

std::size_t heap_in_use() {
  const struct mallinfo2 m = ::mallinfo2();
  return m.uordblks + m.hblkhd;
}

void parse(benchmark::State& state, const std::string& doc) {
  double tree = 0;
  for (auto _ : state) {
    const std::size_t before = heap_in_use();
    auto root = didiz::config::toml::parse_document(doc);
    if (!root) state.SkipWithError("document did not parse");
    tree = static_cast<double>(heap_in_use() - before);
    benchmark::DoNotOptimize(root);
  }
  struct rusage usage {};
  ::getrusage(RUSAGE_SELF, &usage);
  state.counters["tree_x_file"] = tree / static_cast<double>(doc.size());
  state.counters["max_rss_x_file"] = static_cast<double>(usage.ru_maxrss) * 1024.0 / static_cast<double>(doc.size());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
}

void BM_ArrayOfZeros(benchmark::State& state) {
  static const std::string doc = repeated("x=[0", ",0", "]\n");
  parse(state, doc);
}
void BM_ArrayOfEmptyStrings(benchmark::State& state) {
  static const std::string doc = repeated("x=[\"\"", ",\"\"", "]\n");
  parse(state, doc);
}
void BM_ArrayOfArrays(benchmark::State& state) {
  static const std::string doc = repeated("x=[[0]", ",[0]", "]\n");
  parse(state, doc);
}
void BM_ManyKeys(benchmark::State& state) {
  static const std::string doc = many_keys();
  parse(state, doc);
}

// One iteration each: the counters, not the timing, are the point, and the
// resident high-water mark only grows, so the shapes run from the cheapest.
BENCHMARK(BM_ArrayOfZeros)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ManyKeys)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ArrayOfEmptyStrings)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ArrayOfArrays)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
