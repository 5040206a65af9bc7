// Reads and writes a 5 MB JSON document through the typed codec and through
// Boost.JSON's own parse and serialize on the same bytes, and prints the
// codec's throughput as a ratio to Boost.JSON's (above 1: the codec is faster).
//
// The codec reads straight into records (no intermediate tree) but also checks
// every member's type and range; Boost.JSON builds a generic tree.

#include <benchmark/benchmark.h>

#include <boost/json.hpp>

#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/codec/codec.hpp"

namespace {

namespace codec = didiz::core::codec;

enum class Kind { kWheel, kSdist };
constexpr auto describe(codec::Tag<Kind>) { return codec::unit_enum<Kind>("Kind", "wheel", "sdist"); }

struct File {
  std::string filename;
  std::string sha256;
  std::uint64_t size = 0;
  std::int64_t uploaded_at_unix = 0;
  Kind kind = Kind::kWheel;
  bool yanked = false;
  std::optional<std::string> requires_python;
  std::vector<std::uint8_t> blake2b;
};
constexpr auto describe(codec::Tag<File>) {
  using R = File;
  return codec::record<R>("File", codec::field("filename", &R::filename), codec::field("sha256", &R::sha256),
                          codec::field("size", &R::size), codec::field("uploaded_at_unix", &R::uploaded_at_unix),
                          codec::field("kind", &R::kind), codec::field("yanked", &R::yanked),
                          codec::field("requires_python", &R::requires_python),
                          codec::field("blake2b", &R::blake2b));
}

struct Release {
  std::string project;
  std::string version;
  double score = 0;
  std::vector<File> files;
  std::map<std::string, std::uint64_t> downloads;
};
constexpr auto describe(codec::Tag<Release>) {
  using R = Release;
  return codec::record<R>("Release", codec::field("project", &R::project), codec::field("version", &R::version),
                          codec::field("score", &R::score), codec::field("files", &R::files),
                          codec::field("downloads", &R::downloads));
}

using Document = std::vector<Release>;

const std::string& document_text() {
  static const std::string text = [] {
    Document doc;
    std::uint64_t seed = 42;
    auto next = [&seed] {
      seed = seed * 6364136223846793005ull + 1442695040888963407ull;
      return seed >> 17;
    };
    std::string out;
    while (out.size() < 5 * 1024 * 1024) {
      Release r;
      r.project = "project-" + std::to_string(next() % 100000);
      r.version = std::to_string(next() % 10) + "." + std::to_string(next() % 40) + ".post1";
      r.score = static_cast<double>(next() % 1000000) / 997.0;
      for (int f = 0; f < 3; ++f) {
        File file;
        file.filename = r.project + "-" + r.version + "-py3-none-any.whl";
        file.sha256 = std::string(64, "0123456789abcdef"[next() % 16]);
        file.size = next();
        file.uploaded_at_unix = static_cast<std::int64_t>(next() % 2000000000) - 1000;
        file.kind = f == 2 ? Kind::kSdist : Kind::kWheel;
        file.yanked = next() % 7 == 0;
        if (f == 0) file.requires_python = ">=3.8, \"<4\"\n";
        for (int b = 0; b < 8; ++b) file.blake2b.push_back(static_cast<std::uint8_t>(next()));
        r.files.push_back(std::move(file));
      }
      r.downloads = {{"day", next() % 1000}, {"week", next() % 100000}};
      doc.push_back(std::move(r));
      if (doc.size() % 256 == 0) out = codec::write_json(doc);
    }
    return codec::write_json(doc);
  }();
  return text;
}

void BM_CodecRead(benchmark::State& state) {
  const std::string& text = document_text();
  for (auto _ : state) {
    auto doc = codec::read_json<Document>(text);
    if (!doc) state.SkipWithError(doc.error().display().c_str());
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_BoostParse(benchmark::State& state) {
  const std::string& text = document_text();
  for (auto _ : state) {
    boost::json::value v = boost::json::parse(text);
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_CodecWrite(benchmark::State& state) {
  const Document doc = *codec::read_json<Document>(document_text());
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string out = codec::write_json(doc);
    bytes = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void BM_BoostSerialize(benchmark::State& state) {
  const boost::json::value v = boost::json::parse(document_text());
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string out = boost::json::serialize(v);
    bytes = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

BENCHMARK(BM_CodecRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BoostParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CodecWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BoostSerialize)->Unit(benchmark::kMillisecond);

// Keeps each benchmark's throughput to print the ratios after the table.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.error_occurred || r.iterations == 0 || r.real_accumulated_time <= 0) continue;
      const double seconds_per_iteration = r.real_accumulated_time / static_cast<double>(r.iterations);
      mb_per_s[r.benchmark_name()] = bytes_per_iteration() / seconds_per_iteration / 1e6;
    }
  }
  static double bytes_per_iteration() { return static_cast<double>(document_text().size()); }
  std::map<std::string, double> mb_per_s;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  std::printf("document: %.2f MB\n", static_cast<double>(document_text().size()) / 1e6);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto ratio = [&](const char* ours, const char* theirs, const char* label) {
    auto a = reporter.mb_per_s.find(ours), b = reporter.mb_per_s.find(theirs);
    if (a == reporter.mb_per_s.end() || b == reporter.mb_per_s.end()) return;
    std::printf("%s: codec %.0f MB/s, Boost.JSON %.0f MB/s, ratio %.2f\n", label, a->second, b->second,
                a->second / b->second);
  };
  ratio("BM_CodecRead", "BM_BoostParse", "read");
  ratio("BM_CodecWrite", "BM_BoostSerialize", "write");
  benchmark::Shutdown();
  return 0;
}
