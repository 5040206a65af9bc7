// The cached page scan of the cache reports against a bare SQLite scan of the
// same rows.
//
// 10,000 stored pages of 100 KB each sit in one metadata store.
// scan_cached_index_pages lists them (header line decoded, overlay looked up,
// key split by the configured names); the reference walks the same rows of the
// same database file with its own connection and one prepared statement,
// touching every value's bytes the way a scan must to learn its length. The
// goal is within 1.3 times: the scan parses and copies no page body.

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "../../ratio_reporter.hpp"
#include "ecosystem/pypi/cache/cached_page.hpp"
#include "ecosystem/pypi/store/cache_maintenance.hpp"
#include "ecosystem/pypi/store/row_key.hpp"
#include "storage/meta/store.hpp"

namespace {

namespace pypi = didiz::pypi;
using didiz::storage::meta::DriverBatch;
using didiz::storage::meta::MetaStore;

constexpr int kPages = 10'000;
constexpr std::size_t kBodyBytes = 100 * 1024;

struct World {
  std::filesystem::path dir;
  std::optional<MetaStore> store;
  std::vector<std::string> names{"mirror-b", "mirror-a"};

  World() {
    std::string pattern = (std::filesystem::temp_directory_path() / "didiz-page-scan-bench-XXXXXX").string();
    dir = ::mkdtemp(pattern.data());
    store = MetaStore::open(dir / "didiz.db").value();
    for (int start = 0; start < kPages; start += 500) {
      DriverBatch batch;
      for (int n = start; n < start + 500; ++n) {
        pypi::CachedIndex page;
        page.header.fetched_at_unix = 1'800'000'000 + n;
        page.header.fresh_secs = 600;
        page.header.etag = "\"etag-" + std::to_string(n) + "\"";
        page.header.content_type = "application/vnd.pypi.simple.v1+json";
        page.body.assign(kBodyBytes, static_cast<char>('a' + n % 26));
        const std::string key = std::string(n % 2 ? "mirror-a" : "mirror-b") + "/project-" + std::to_string(n);
        batch.puts.emplace_back(pypi::pypi_row_key(pypi::kCachedPageRowKind, {key}), page.encode());
      }
      if (!store->apply_driver_batch(batch)) std::abort();
    }
    if (!store->checkpoint_wal()) std::abort();
  }
  ~World() {
    store.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

World& world() {
  static World w;
  return w;
}

void BM_ScanCachedIndexPages(benchmark::State& state) {
  auto& w = world();
  for (auto _ : state) {
    auto entries = pypi::scan_cached_index_pages(*w.store, w.names);
    if (!entries || entries->size() != kPages) std::abort();
    benchmark::DoNotOptimize(entries);
  }
}
BENCHMARK(BM_ScanCachedIndexPages)->Unit(benchmark::kMillisecond);

void BM_BareSqliteScan(benchmark::State& state) {
  auto& w = world();
  sqlite3* db = nullptr;
  if (sqlite3_open_v2((w.dir / "didiz.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) std::abort();
  sqlite3_stmt* scan = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT k,v FROM \"kv_driver_kv\" WHERE k >= ?1 ORDER BY k", -1, &scan, nullptr) !=
      SQLITE_OK) {
    std::fprintf(stderr, "prepare: %s\n", sqlite3_errmsg(db));
    std::abort();
  }
  const std::string prefix = pypi::pypi_kind_prefix(pypi::kCachedPageRowKind);
  for (auto _ : state) {
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_bind_blob(scan, 1, prefix.data(), static_cast<int>(prefix.size()), SQLITE_STATIC);
    std::size_t rows = 0;
    std::uint64_t bytes = 0;
    while (sqlite3_step(scan) == SQLITE_ROW) {
      const auto* k = static_cast<const char*>(sqlite3_column_blob(scan, 0));
      const int klen = sqlite3_column_bytes(scan, 0);
      if (std::string_view(k, klen).substr(0, prefix.size()) != prefix) break;
      const void* v = sqlite3_column_blob(scan, 1);
      bytes += static_cast<std::uint64_t>(sqlite3_column_bytes(scan, 1));
      benchmark::DoNotOptimize(v);
      ++rows;
    }
    sqlite3_reset(scan);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    if (rows != kPages) std::abort();
    benchmark::DoNotOptimize(bytes);
  }
  sqlite3_finalize(scan);
  sqlite3_close(db);
}
BENCHMARK(BM_BareSqliteScan)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  didiz::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double ours = reporter.time("BM_ScanCachedIndexPages");
  const double bare = reporter.time("BM_BareSqliteScan");
  if (ours > 0 && bare > 0) {
    std::printf("scan_cached_index_pages over 10,000 pages of 100 KB vs bare SQLite scan: %.2fx (goal <= 1.3x)\n",
                ours / bare);
  }
  benchmark::Shutdown();
  return 0;
}
