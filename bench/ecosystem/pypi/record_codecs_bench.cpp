// The Python index's page and cached-record codecs against Boost.JSON.
//
// A 20,000-file simple-API project page is read (into the page model, digests
// normalised, every member type-checked) and rendered back by the page codec,
// and parsed into a tree and serialised again by Boost.JSON from the same
// bytes; the goal is a read+render time within 1.5 times Boost.JSON's parse+
// serialise. decode_cached_record of a 100 MB stored page is measured against
// that of a 1 KB one: the header alone is read, so the goal is within 1.1
// times.

#include <benchmark/benchmark.h>

#include <boost/json.hpp>
#include <cstdio>
#include <string>

#include "../../ratio_reporter.hpp"
#include "ecosystem/pypi/cache/cached_page.hpp"
#include "ecosystem/pypi/simple/project_page.hpp"

namespace {

namespace pypi = didiz::pypi;

const std::string& page_text() {
  static const std::string text = [] {
    pypi::IncomingDetail d;
    d.name = "demo";
    d.meta.api_version = "1.4";
    for (int v = 0; v < 2000; ++v) d.versions.push_back("1." + std::to_string(v));
    for (int i = 0; i < 20000; ++i) {
      pypi::IncomingFile f;
      const std::string version = "1." + std::to_string(i / 10);
      f.filename = "demo-" + version + "-cp3" + std::to_string(i % 10) + "-cp3" + std::to_string(i % 10) +
                   "-manylinux_2_17_x86_64.whl";
      f.url = "https://files.example/packages/ab/cd/" + f.filename;
      char digest[65];
      std::snprintf(digest, sizeof digest, "%064x", i * 2654435761u);
      f.hashes["sha256"] = digest;
      f.requires_python = ">=3.8";
      f.size = 1000000 + static_cast<std::uint64_t>(i);
      f.upload_time = "2024-05-01T12:00:00.000000Z";
      f.core_metadata = pypi::MetadataMarker::with_hashes({{"sha256", digest}});
      if (i % 50 == 0) f.yanked = pypi::YankState::with_reason("broken build");
      f.provenance = pypi::ProvenanceLink::of("https://files.example/integrity/" + f.filename + "/provenance");
      d.files.push_back(std::move(f));
    }
    return pypi::render_simple_detail_json(d);
  }();
  return text;
}

void BM_PageReadRender(benchmark::State& state) {
  const std::string& text = page_text();
  for (auto _ : state) {
    auto d = pypi::deserialize_incoming_detail(text);
    if (!d) state.SkipWithError(d.error().message().c_str());
    std::string out = pypi::render_simple_detail_json(*d);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_PageReadRender)->Unit(benchmark::kMillisecond);

void BM_BoostParseSerialize(benchmark::State& state) {
  const std::string& text = page_text();
  for (auto _ : state) {
    boost::json::value v = boost::json::parse(text);
    std::string out = boost::json::serialize(v);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_BoostParseSerialize)->Unit(benchmark::kMillisecond);

std::string stored_page(std::size_t body_size) {
  pypi::CachedIndex page;
  page.header.source = "https://pypi.example/simple/";
  page.header.etag = "\"abc\"";
  page.header.fetched_at_unix = 1700000000;
  page.header.content_type = "application/vnd.pypi.simple.v1+json";
  page.header.fresh_secs = 600;
  page.body.assign(body_size, 'x');
  return page.encode();
}

void BM_DecodeCachedRecord(benchmark::State& state) {
  const std::string value = stored_page(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto s = pypi::decode_cached_record(value);
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_DecodeCachedRecord)->Arg(1024)->Arg(100 << 20);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  didiz::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto show = [&](const char* ours, const char* theirs, const char* label, double goal) {
    const double a = reporter.time(ours), b = reporter.time(theirs);
    if (a <= 0 || b <= 0) return;
    std::printf("%s: %.2fx (goal <= %.1fx)\n", label, a / b, goal);
  };
  show("BM_PageReadRender", "BM_BoostParseSerialize", "20,000-file page read+render vs Boost.JSON parse+serialize",
       1.5);
  show("BM_DecodeCachedRecord/104857600", "BM_DecodeCachedRecord/1024", "decode_cached_record 100 MB vs 1 KB", 1.1);
  benchmark::Shutdown();
  return 0;
}
