// A checkpoint of one million rows through every phase of its life: the writer
// publishes it (replaying the journal that holds the rows), exports it in
// chunks, a replica stages the chunks, then verifies and installs them. Each
// phase runs once, in that order, and is printed as a ratio to SQLite's online
// backup of the writer's database file, the plain way to copy the same data.
// DIDIZ_BENCH_ROWS overrides the row count for a quick run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "../ratio_reporter.hpp"
#include "storage/meta/checkpoint_export.hpp"
#include "storage/meta/checkpoint_publish.hpp"
#include "storage/meta/checkpoint_staging.hpp"
#include "storage/meta/store.hpp"

namespace {

namespace meta = didiz::storage::meta;

std::uint64_t row_count() {
  const char* env = std::getenv("DIDIZ_BENCH_ROWS");
  return env ? std::strtoull(env, nullptr, 10) : 1'000'000;
}

void require(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "checkpoint bench: %s failed\n", what);
    std::abort();
  }
}

struct Chunk {
  std::uint64_t offset;
  std::string bytes;
  std::string next;
};

struct World {
  std::filesystem::path dir;
  std::optional<meta::MetaStore> writer;
  std::optional<meta::MetaStore> replica;
  meta::CheckpointManifest manifest;
  std::vector<Chunk> chunks;

  World() {
    std::string pattern = (std::filesystem::temp_directory_path() / "didiz-checkpoint-bench-XXXXXX").string();
    dir = ::mkdtemp(pattern.data());
    writer = meta::MetaStore::open(dir / "writer.db").value();
    replica = meta::MetaStore::open(dir / "replica.db").value();
    // The rows arrive as journalled commits of 1000 puts each, as an ecosystem
    // adapter writes them.
    const std::uint64_t rows = row_count();
    std::uint64_t n = 0;
    while (n < rows) {
      auto txn = writer->begin_write().value();
      std::vector<meta::JournalAppend> entries;
      for (int e = 0; e < 100 && n < rows; ++e) {
        meta::JournalAppend entry{"{}", {}, {}};
        for (int i = 0; i < 1000 && n < rows; ++i, ++n) {
          char key[40];
          std::snprintf(key, sizeof key, "pypi/project-%07llu", static_cast<unsigned long long>(n));
          entry.mutations.push_back(meta::DriverMutation::put(key, std::string(100, static_cast<char>('a' + n % 26))));
        }
        entries.push_back(std::move(entry));
      }
      require(meta::append_journal_entry(txn, entries).has_value(), "journal append");
      require(txn.commit().has_value(), "commit");
    }
    require(writer->checkpoint_wal().has_value(), "wal checkpoint");
  }

  ~World() {
    writer.reset();
    replica.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

World& world() {
  static World w;
  return w;
}


void online_backup(benchmark::State& state) {
  auto& w = world();
  for (auto _ : state) {
    std::filesystem::remove(w.dir / "backup.db");
    require(w.writer->backup_to(w.dir / "backup.db").has_value(), "online backup");
  }
}

void publish(benchmark::State& state) {
  auto& w = world();
  auto none = [](const meta::CheckpointContents&) -> didiz::core::Result<std::set<std::string>> {
    return std::set<std::string>{};
  };
  for (auto _ : state) {
    auto m = meta::publish_checkpoint(*w.writer, {"bench", 1, 1}, none, {});
    require(m.has_value(), "publish");
    w.manifest = *m;
  }
}

void export_chunks(benchmark::State& state) {
  auto& w = world();
  for (auto _ : state) {
    w.chunks.clear();
    meta::CheckpointCursor cursor;
    std::uint64_t offset = 0;
    while (cursor.phase != meta::CheckpointStreamPhase::Done) {
      require(meta::pin_checkpoint_generation(*w.writer, w.manifest.generation).has_value(), "pin");
      auto chunk = meta::export_checkpoint_chunk(*w.writer, w.manifest.generation, cursor);
      require(chunk.has_value(), "export");
      const std::size_t size = chunk->bytes.size();
      w.chunks.push_back({offset, std::move(chunk->bytes), meta::format_checkpoint_cursor(chunk->next, w.manifest.generation)});
      offset += size;
      cursor = chunk->next;
    }
  }
}

void stage_chunks(benchmark::State& state) {
  auto& w = world();
  for (auto _ : state) {
    auto position = meta::resume_or_begin_checkpoint_staging(*w.replica, w.manifest);
    require(position.has_value(), "begin staging");
    std::uint64_t expected = 0;
    for (const auto& c : w.chunks) {
      require(meta::stage_checkpoint_chunk(*w.replica, w.manifest, expected, c.offset, c.bytes, c.next).has_value(),
              "stage");
      expected += c.bytes.size();
    }
  }
}

void verify_and_install(benchmark::State& state) {
  auto& w = world();
  for (auto _ : state) require(meta::install_staged_checkpoint(*w.replica, "bench").has_value(), "install");
}

BENCHMARK(online_backup)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(publish)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(export_chunks)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(stage_chunks)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(verify_and_install)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  didiz::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double backup = reporter.time("online_backup/iterations:1");
  std::printf("\nratio phase / SQLite online backup of the writer's file, %llu rows:\n",
              static_cast<unsigned long long>(row_count()));
  for (const char* phase : {"publish", "export_chunks", "stage_chunks", "verify_and_install"}) {
    const double t = reporter.time(std::string(phase) + "/iterations:1");
    if (t > 0 && backup > 0) std::printf("  %-19s %.2f\n", phase, t / backup);
  }
  benchmark::Shutdown();
  return 0;
}
