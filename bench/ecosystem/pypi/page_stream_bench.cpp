// Rewrites a 40 MB upstream JSON project page of 200,000 files, fed in
// 16 KiB chunks as a live stream feeds it, and compares the throughput with
// Boost.JSON parsing the same page into a tree and serialising it again
// (above 1: the rewrite is faster). The rewrite also checks every byte
// strictly, reads and rewrites every file entry and builds a record per file.

#include <benchmark/benchmark.h>

#include <boost/json.hpp>

#include <cstdio>
#include <string>

#include "ecosystem/pypi/simple/page_stream.hpp"
#include "../../ratio_reporter.hpp"

namespace {

namespace pypi = didiz::pypi;

constexpr std::size_t kFiles = 200'000;
constexpr std::size_t kChunk = 16 * 1024;

std::string hex64(std::uint64_t seed) {
  static const char digits[] = "0123456789abcdef";
  std::string out(64, '0');
  for (char& c : out) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    c = digits[(seed >> 33) & 15];
  }
  return out;
}

const std::string& page_text() {
  static const std::string text = [] {
    std::string out = R"({"meta":{"api-version":"1.1","_last-serial":123456},"name":"bench",)"
                      R"("project-status":{"status":"active"},"files":[)";
    out.reserve(42'000'000);
    for (std::size_t i = 0; i < kFiles; ++i) {
      const std::string version = std::to_string(i / 3) + "." + std::to_string(i % 3);
      const bool wheel = i % 2 == 0;
      const std::string filename = "bench-" + version + (wheel ? "-py3-none-any.whl" : ".tar.gz");
      const std::string sha = hex64(i);
      if (i != 0) out += ',';
      out += R"({"filename":")" + filename + R"(","url":"../../packages/)" + sha.substr(0, 2) + "/" + filename +
             R"(","hashes":{"sha256":")" + sha + R"("},"size":)" + std::to_string(1000 + i);
      if (i % 10 == 0) out += R"(,"requires-python":">=3.8")";
      if (i % 4 == 0) out += R"(,"core-metadata":{"sha256":")" + hex64(i + kFiles) + R"("})";
      if (i % 50 == 0) out += R"(,"yanked":"broken \u00e9")";
      out += '}';
    }
    out += R"(],"versions":[])";
    out += '}';
    return out;
  }();
  return text;
}

pypi::PageTransformContext context() {
  pypi::PageTransformContext c;
  c.route = "team/catalog";
  c.project = "bench";
  c.base_url = *didiz::core::url::Url::parse("https://files.example/simple/bench/");
  return c;
}

void BM_PageStream(benchmark::State& state) {
  const std::string& page = page_text();
  const pypi::PageTransformContext ctx = context();
  std::string out;
  for (auto _ : state) {
    out.clear();
    pypi::SimpleJsonTransformer t(ctx, std::nullopt, std::nullopt, false, pypi::PageStatusState::kUnknown);
    for (std::size_t at = 0; at < page.size(); at += kChunk) {
      if (auto fed = pypi::transform_simple_json_stream(t, std::string_view(page).substr(at, kChunk), out); !fed) {
        state.SkipWithError(fed.error().message().c_str());
        return;
      }
    }
    auto summary = pypi::finish_simple_json_stream(std::move(t));
    if (!summary) {
      state.SkipWithError(summary.error().message().c_str());
      return;
    }
    benchmark::DoNotOptimize(summary);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.size()));
}

void BM_BoostParseSerialize(benchmark::State& state) {
  const std::string& page = page_text();
  for (auto _ : state) {
    boost::json::value v = boost::json::parse(page);
    std::string out = boost::json::serialize(v);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.size()));
}

BENCHMARK(BM_PageStream)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BoostParseSerialize)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  std::printf("page: %.2f MB, %zu files, %zu-byte chunks\n", static_cast<double>(page_text().size()) / 1e6, kFiles,
              kChunk);
  didiz::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double ours = reporter.time("BM_PageStream");
  const double theirs = reporter.time("BM_BoostParseSerialize");
  if (ours > 0 && theirs > 0) {
    const double mb = static_cast<double>(page_text().size()) / 1e6;
    std::printf("page rewrite %.0f MB/s, Boost.JSON parse+serialize %.0f MB/s, ratio %.2f\n", mb / (ours / 1e3),
                mb / (theirs / 1e3), theirs / ours);
  }
  benchmark::Shutdown();
  return 0;
}
