// The metadata store's basic operations against the same operations on a bare
// SQLite table with the same layout, on stores of one million rows. Prints each
// pair's ratio (didiz / bare) after the runs.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "../ratio_reporter.hpp"
#include "storage/meta/store.hpp"

namespace {

using didiz::storage::meta::DriverBatch;
using didiz::storage::meta::MetaStore;

constexpr std::uint64_t kRows = 1'000'000;
constexpr std::size_t kScanRows = 100;

std::string row_key(std::uint64_t n) {
  char buf[48];
  // Families of 1000 rows each, like an adapter's per-project rows.
  std::snprintf(buf, sizeof buf, "pypi%cf%cproject-%06llu%c%04llu", 0, 0, static_cast<unsigned long long>(n / 1000), 0,
                static_cast<unsigned long long>(n % 1000));
  return std::string(buf, 4 + 1 + 1 + 1 + 14 + 1 + 4);
}

std::string family_prefix(std::uint64_t n) { return row_key(n).substr(0, 4 + 1 + 1 + 1 + 14 + 1); }

std::string row_value(std::uint64_t n) { return std::string(120, static_cast<char>('a' + n % 26)); }

void check(int rc, sqlite3* db, const char* what) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
    std::fprintf(stderr, "%s: %s\n", what, sqlite3_errmsg(db));
    std::abort();
  }
}

void exec(sqlite3* db, const char* sql) { check(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), db, sql); }

struct Bare {
  sqlite3* db = nullptr;
  sqlite3_stmt* get = nullptr;
  sqlite3_stmt* scan = nullptr;
  sqlite3_stmt* put = nullptr;
};

struct World {
  std::filesystem::path dir;
  std::optional<MetaStore> store;
  Bare bare;

  World() {
    std::string pattern = (std::filesystem::temp_directory_path() / "didiz-meta-bench-XXXXXX").string();
    dir = ::mkdtemp(pattern.data());
    store = MetaStore::open(dir / "didiz.db").value();
    for (std::uint64_t start = 0; start < kRows; start += 50'000) {
      DriverBatch batch;
      for (std::uint64_t n = start; n < start + 50'000; ++n) batch.puts.emplace_back(row_key(n), row_value(n));
      if (!store->apply_driver_batch(batch)) std::abort();
    }
    if (!store->checkpoint_wal()) std::abort();

    check(sqlite3_open((dir / "bare.db").c_str(), &bare.db), bare.db, "open");
    exec(bare.db, "PRAGMA journal_mode=WAL");
    exec(bare.db, "PRAGMA synchronous=NORMAL");
    exec(bare.db, "PRAGMA mmap_size=1073741824");
    exec(bare.db, "CREATE TABLE kv(k BLOB PRIMARY KEY NOT NULL, v BLOB NOT NULL) WITHOUT ROWID");
    exec(bare.db, "BEGIN");
    sqlite3_stmt* ins = nullptr;
    check(sqlite3_prepare_v2(bare.db, "INSERT OR REPLACE INTO kv(k,v) VALUES(?1,?2)", -1, &ins, nullptr), bare.db,
          "prepare");
    for (std::uint64_t n = 0; n < kRows; ++n) {
      std::string k = row_key(n), v = row_value(n);
      sqlite3_bind_blob(ins, 1, k.data(), static_cast<int>(k.size()), SQLITE_TRANSIENT);
      sqlite3_bind_blob(ins, 2, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
      check(sqlite3_step(ins), bare.db, "insert");
      sqlite3_reset(ins);
    }
    sqlite3_finalize(ins);
    exec(bare.db, "COMMIT");
    check(sqlite3_prepare_v2(bare.db, "SELECT v FROM kv WHERE k=?1", -1, &bare.get, nullptr), bare.db, "prepare");
    check(sqlite3_prepare_v2(bare.db, "SELECT k FROM kv WHERE k>=?1 ORDER BY k", -1, &bare.scan, nullptr), bare.db,
          "prepare");
    check(sqlite3_prepare_v2(bare.db, "INSERT OR REPLACE INTO kv(k,v) VALUES(?1,?2)", -1, &bare.put, nullptr),
          bare.db, "prepare");
  }

  ~World() {
    sqlite3_finalize(bare.get);
    sqlite3_finalize(bare.scan);
    sqlite3_finalize(bare.put);
    sqlite3_close(bare.db);
    store.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

World& world() {
  static World w;
  return w;
}

std::uint64_t next_row(std::mt19937_64& rng) { return rng() % kRows; }

void point_read_didiz(benchmark::State& state) {
  auto& w = world();
  std::mt19937_64 rng(1);
  for (auto _ : state) {
    auto v = w.store->read_driver_record(row_key(next_row(rng)));
    benchmark::DoNotOptimize(v);
  }
}

void point_read_bare(benchmark::State& state) {
  auto& w = world();
  std::mt19937_64 rng(1);
  for (auto _ : state) {
    std::string k = row_key(next_row(rng));
    sqlite3_bind_blob(w.bare.get, 1, k.data(), static_cast<int>(k.size()), SQLITE_STATIC);
    if (sqlite3_step(w.bare.get) == SQLITE_ROW) {
      std::string v(static_cast<const char*>(sqlite3_column_blob(w.bare.get, 0)),
                    static_cast<std::size_t>(sqlite3_column_bytes(w.bare.get, 0)));
      benchmark::DoNotOptimize(v);
    }
    sqlite3_reset(w.bare.get);
  }
}

void prefix_scan_didiz(benchmark::State& state) {
  auto& w = world();
  std::mt19937_64 rng(2);
  for (auto _ : state) {
    auto keys = w.store->scan_driver_records(family_prefix(next_row(rng)), kScanRows);
    benchmark::DoNotOptimize(keys);
  }
}

void prefix_scan_bare(benchmark::State& state) {
  auto& w = world();
  std::mt19937_64 rng(2);
  for (auto _ : state) {
    std::string prefix = family_prefix(next_row(rng));
    std::vector<std::string> keys;
    sqlite3_bind_blob(w.bare.scan, 1, prefix.data(), static_cast<int>(prefix.size()), SQLITE_STATIC);
    while (keys.size() < kScanRows && sqlite3_step(w.bare.scan) == SQLITE_ROW) {
      std::string_view k(static_cast<const char*>(sqlite3_column_blob(w.bare.scan, 0)),
                         static_cast<std::size_t>(sqlite3_column_bytes(w.bare.scan, 0)));
      if (!k.starts_with(prefix)) break;
      keys.emplace_back(k);
    }
    sqlite3_reset(w.bare.scan);
    benchmark::DoNotOptimize(keys);
  }
}

// A durable commit of one row: the store's put against BEGIN/INSERT/COMMIT with
// synchronous=FULL, which is what durability costs a bare table. The store runs
// its durable transactions with synchronous=FULL too (the WAL is synced before
// the commit is published), so this pair compares like with like.
void durable_commit_didiz(benchmark::State& state) {
  auto& w = world();
  std::mt19937_64 rng(3);
  for (auto _ : state) {
    if (!w.store->put_driver_record(row_key(next_row(rng)), row_value(7))) state.SkipWithError("put failed");
  }
}

// One row in a transaction of its own on the bare table.
void bare_put(World& w, const std::string& k, const std::string& v) {
  exec(w.bare.db, "BEGIN IMMEDIATE");
  sqlite3_bind_blob(w.bare.put, 1, k.data(), static_cast<int>(k.size()), SQLITE_STATIC);
  sqlite3_bind_blob(w.bare.put, 2, v.data(), static_cast<int>(v.size()), SQLITE_STATIC);
  check(sqlite3_step(w.bare.put), w.bare.db, "put");
  sqlite3_reset(w.bare.put);
  exec(w.bare.db, "COMMIT");
}

void bare_commit(benchmark::State& state, const char* synchronous) {
  auto& w = world();
  exec(w.bare.db, synchronous);
  std::mt19937_64 rng(3);
  std::string v = row_value(7);
  for (auto _ : state) bare_put(w, row_key(next_row(rng)), v);
  exec(w.bare.db, "PRAGMA synchronous=NORMAL");
}

void durable_commit_bare(benchmark::State& state) { bare_commit(state, "PRAGMA synchronous=FULL"); }

// A relaxed commit of one row: the store's batch write against a bare commit with
// synchronous=NORMAL.
void relaxed_commit_didiz(benchmark::State& state) {
  auto& w = world();
  std::mt19937_64 rng(4);
  for (auto _ : state) {
    DriverBatch batch;
    batch.puts.emplace_back(row_key(next_row(rng)), row_value(9));
    if (!w.store->apply_driver_batch(batch)) state.SkipWithError("batch failed");
  }
}

void relaxed_commit_bare(benchmark::State& state) { bare_commit(state, "PRAGMA synchronous=NORMAL"); }

// Durable and relaxed commits taking turns: the store changes its writer's
// `synchronous` setting before each transaction, which a bare table that never
// mixes them does not pay; the bare side switches the same way.
void mixed_commit_didiz(benchmark::State& state) {
  auto& w = world();
  std::mt19937_64 rng(5);
  bool durable = false;
  for (auto _ : state) {
    durable = !durable;
    if (durable) {
      if (!w.store->put_driver_record(row_key(next_row(rng)), row_value(11))) state.SkipWithError("put failed");
    } else {
      DriverBatch batch;
      batch.puts.emplace_back(row_key(next_row(rng)), row_value(11));
      if (!w.store->apply_driver_batch(batch)) state.SkipWithError("batch failed");
    }
  }
}

void mixed_commit_bare(benchmark::State& state) {
  auto& w = world();
  std::mt19937_64 rng(5);
  std::string v = row_value(11);
  bool durable = false;
  for (auto _ : state) {
    durable = !durable;
    exec(w.bare.db, durable ? "PRAGMA synchronous=FULL" : "PRAGMA synchronous=NORMAL");
    bare_put(w, row_key(next_row(rng)), v);
  }
  exec(w.bare.db, "PRAGMA synchronous=NORMAL");
}

BENCHMARK(point_read_didiz);
BENCHMARK(point_read_bare);
BENCHMARK(prefix_scan_didiz);
BENCHMARK(prefix_scan_bare);
BENCHMARK(durable_commit_didiz);
BENCHMARK(durable_commit_bare);
BENCHMARK(relaxed_commit_didiz);
BENCHMARK(relaxed_commit_bare);
BENCHMARK(mixed_commit_didiz);
BENCHMARK(mixed_commit_bare);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  didiz::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nratio didiz / bare SQLite on %llu rows:\n", static_cast<unsigned long long>(kRows));
  for (const char* op : {"point_read", "prefix_scan", "durable_commit", "relaxed_commit", "mixed_commit"}) {
    double ours = reporter.time(std::string(op) + "_didiz"), bare = reporter.time(std::string(op) + "_bare");
    if (ours > 0 && bare > 0) std::printf("  %-15s %.2f\n", op, ours / bare);
  }
  benchmark::Shutdown();
  return 0;
}
