// Archive walks as the archive browser and layer browser use them: listing a
// large zip and tar.gz, and reading a chunk at the far end of a compressed
// member (decoding everything before it), to watch for regressions in the
// per-entry cost and the decode throughput.
#include <benchmark/benchmark.h>

#include "archive/builders.hpp"
#include "archive/inspect.hpp"

namespace {

using namespace didiz::archive;
namespace t = didiz::archive::test_support;

struct Fixture {
  t::ScratchDir dir;
  std::filesystem::path zip, tgz, deflated;
  static constexpr std::uint64_t kMemberBytes = 64ull << 20;

  Fixture() {
    t::ZipBuilder zb;
    t::TarBuilder tb;
    for (int i = 0; i < 10000; ++i) {
      const std::string name = "pkg/module_" + std::to_string(i) + ".py";
      zb.deflated(name, "x = " + std::to_string(i) + "\n");
      tb.file(name, "x = " + std::to_string(i) + "\n");
    }
    zip = dir.write("many.zip", zb.finish());
    tgz = dir.write("many.tar.gz", t::gzip_bytes(tb.finish()));
    std::string text;
    text.reserve(kMemberBytes);
    for (std::uint64_t i = 0; text.size() < kMemberBytes; ++i) text += "line " + std::to_string(i) + " of a long log\n";
    text.resize(kMemberBytes);
    deflated = dir.write("big.zip", t::ZipBuilder().deflated("big.txt", text).finish());
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_ListZip10000(benchmark::State& state) {
  const auto& f = fixture();  // built outside the timed loop
  for (auto _ : state) {
    auto r = list_archive_members(ArchiveClassifier{}, "many.zip", f.zip, {});
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_ListZip10000)->Unit(benchmark::kMillisecond);

void BM_ListTarGz10000(benchmark::State& state) {
  const auto& f = fixture();
  for (auto _ : state) {
    auto r = list_archive_members(ArchiveClassifier{}, "many.tar.gz", f.tgz, {});
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_ListTarGz10000)->Unit(benchmark::kMillisecond);

void BM_ReadLastChunkOfDeflatedMember(benchmark::State& state) {
  const std::uint64_t offset = Fixture::kMemberBytes - 262144;
  const auto& f = fixture();
  for (auto _ : state) {
    auto r = read_archive_member(ArchiveClassifier{}, "big.zip", f.deflated, {}, "big.txt", offset, 262144);
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(Fixture::kMemberBytes));
}
BENCHMARK(BM_ReadLastChunkOfDeflatedMember)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
