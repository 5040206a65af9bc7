// One page of the artifact placement repair (1,000 digests in each direction)
// over a filesystem blob tree of 100,000 blobs, against a bare walk of the
// same tree (std::filesystem's recursive iterator counting its files). The
// placement rows are mostly right: one blob in 100 has no row and 1,000 rows
// claim local bytes the tree does not hold, so each page writes a few changes
// the way a periodic repair of a healthy node does. Successive iterations take
// successive pages (100 pages cover the tree), never the same one twice.
// Prints the page's time as a ratio to the walk's (below 1: a page costs less
// than walking the tree once).

#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "../ratio_reporter.hpp"
#include "core/async/blocking_pool.hpp"
#include "core/text/digest.hpp"
#include "driver/repair/artifact_repair.hpp"
#include "storage/blob/store.hpp"
#include "storage/meta/content/artifact_placement.hpp"
#include "storage/meta/tables.hpp"

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
namespace sb = didiz::storage::blob;
namespace sm = didiz::storage::meta;
using namespace didiz::storage::meta::content;

constexpr int kBlobs = 100'000;
constexpr int kMissing = 1'000;  // placement rows without bytes
constexpr std::size_t kPage = 1'000;
constexpr int kPages = 20;  // of the 100 the tree holds

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::abort();
}

struct World {
  fs::path dir;
  std::shared_ptr<didiz::core::async::BlockingPool> pool;
  std::optional<sm::MetaStore> store;
  std::optional<sm::AsyncMetaStore> meta;
  std::optional<sb::BlobStorage> blobs;
  fs::path tree;

  World() {
    std::string pattern = (fs::temp_directory_path() / "didiz-repair-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) fail("mkdtemp");
    dir = pattern;
    pool = std::make_shared<didiz::core::async::BlockingPool>();
    auto opened = sm::MetaStore::open(dir / "didiz.db");
    if (!opened) fail("open store");
    store.emplace(std::move(*opened));
    meta.emplace(*store, *pool);
    blobs = sb::BlobStorage::filesystem(dir, pool);
    sb::FileBlobStore files(dir / sb::kBlobRootDir);
    tree = files.root() / "sha256";

    auto txn = store->begin_write();
    if (!txn) fail("begin write");
    auto table = txn->open_table(sm::tables::kArtifactPlacement);
    if (!table || !*table) fail("open placement table");
    const std::string local = ArtifactPlacement{ArtifactSource::Proxy, ArtifactAvailability::Local}.to_json();
    for (int i = 0; i < kBlobs; ++i) {
      const std::string content = "blob " + std::to_string(i);
      const std::string digest = didiz::core::text::sha256_hex(content);
      fs::create_directories(files.fanout_dir(digest));
      std::ofstream(files.blob_path(digest), std::ios::binary) << content;
      if (i % 100 != 0 && !(**table).insert(digest, local)) fail("insert placement");
    }
    for (int i = 0; i < kMissing; ++i) {
      const std::string digest = didiz::core::text::sha256_hex("gone " + std::to_string(i));
      if (!(**table).insert(digest, local)) fail("insert placement");
    }
    if (!txn->commit()) fail("commit placements");
  }
  ~World() {
    blobs.reset();
    meta.reset();
    store.reset();
    pool.reset();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

World& world() {
  static World w;
  return w;
}

void repair_page(benchmark::State& state) {
  auto& w = world();
  std::uint64_t scanned = 0;
  for (auto _ : state) {
    asio::io_context io;
    std::optional<didiz::driver::repair::ArtifactRepairResult> result;
    auto body = [&]() -> asio::awaitable<void> {
      auto r = co_await didiz::driver::repair::run_artifact_placement_repair(*w.blobs, *w.meta, kPage, std::nullopt);
      result.emplace(std::move(r));
    };
    asio::co_spawn(io, body, [](std::exception_ptr e) {
      if (e) std::rethrow_exception(e);
    });
    io.run();
    if (!*result) fail((*result).error()->error.text());
    if ((*result)->content.scanned != kPage || (*result)->placement.scanned != kPage) fail("short page");
    scanned += (*result)->content.scanned + (*result)->placement.scanned;
  }
  state.counters["digests"] = benchmark::Counter(static_cast<double>(scanned), benchmark::Counter::kAvgIterations);
}

void bare_walk(benchmark::State& state) {
  auto& w = world();
  for (auto _ : state) {
    std::size_t files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(w.tree)) {
      if (entry.is_regular_file()) ++files;
    }
    if (files != kBlobs) fail("walk found " + std::to_string(files) + " files");
    benchmark::DoNotOptimize(files);
  }
}

BENCHMARK(repair_page)->Iterations(kPages)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(bare_walk)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  didiz::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double page = reporter.time("repair_page/iterations:" + std::to_string(kPages) + "/real_time");
  const double walk = reporter.time("bare_walk/iterations:5/real_time");
  if (page > 0 && walk > 0) {
    std::printf("\nrepair page of %zu digests each way over %d filesystem blobs / bare walk of the tree: %.3f\n",
                kPage, kBlobs, page / walk);
  }
  benchmark::Shutdown();
  return 0;
}
