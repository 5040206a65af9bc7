// The blob store's write and read road on 1 GiB: stage in 1 MiB writes, commit
// (SHA-256 computed while writing, stage synced, renamed into the tree) and
// read the stored blob back, against `cp` of the same bytes followed by
// `sha256sum` of the copy. Prints the throughput ratio after the runs
// (above 1: the blob store moves the gigabyte faster than the pair of tools).
#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "storage/blob/storage.hpp"

namespace {

namespace asio = boost::asio;
using namespace didiz::storage::blob;

constexpr std::size_t kChunk = 1'048'576;
constexpr std::size_t kChunks = 1024;  // 1 GiB
constexpr std::uint64_t kTotal = kChunk * kChunks;

template <class T>
T run(asio::awaitable<T> task) {
  asio::io_context ctx;
  std::optional<T> out;
  asio::co_spawn(
      ctx, [&]() -> asio::awaitable<void> { out.emplace(co_await std::move(task)); },
      [](std::exception_ptr e) {
        if (e) std::rethrow_exception(e);
      });
  ctx.run();
  return std::move(*out);
}

struct World {
  std::filesystem::path dir;
  std::shared_ptr<didiz::core::async::BlockingPool> pool;
  std::optional<BlobStorage> storage;
  BlobWriter::Chunk chunk;
  std::filesystem::path source;

  World() {
    std::string pattern = (std::filesystem::temp_directory_path() / "didiz-blob-bench-XXXXXX").string();
    dir = ::mkdtemp(pattern.data());
    pool = std::make_shared<didiz::core::async::BlockingPool>();
    storage = BlobStorage::filesystem(dir / "data", pool);
    std::string bytes(kChunk, '\0');
    std::uint32_t x = 12345;
    for (auto& c : bytes) {
      x = x * 1664525u + 1013904223u;
      c = static_cast<char>(x >> 24);
    }
    chunk = std::make_shared<const std::string>(std::move(bytes));
    source = dir / "source.bin";
    std::ofstream out(source, std::ios::binary);
    for (std::size_t i = 0; i < kChunks; ++i) out.write(chunk->data(), static_cast<std::streamsize>(chunk->size()));
  }
  ~World() {
    storage.reset();
    pool.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

World& world() {
  static World w;
  return w;
}

void fail(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::abort();
}

void stage_commit_read_didiz(benchmark::State& state) {
  auto& w = world();
  std::string buf(kChunk, '\0');
  for (auto _ : state) {
    auto digest = run([&]() -> asio::awaitable<std::string> {
      auto writer = co_await w.storage->create_writer();
      if (!writer) fail(writer.error().to_string());
      for (std::size_t i = 0; i < kChunks; ++i) {
        if (auto st = co_await writer->write_chunk(w.chunk); !st) fail(st.error().to_string());
      }
      auto staged = co_await BlobWriter::finish(std::move(*writer));
      if (!staged) fail(staged.error().to_string());
      auto committed = co_await StagedBlob::commit(std::move(*staged));
      if (!committed) fail(committed.error().to_string());
      auto read = co_await w.storage->read_range(committed->digest, ByteRangeRequest::not_understood());
      if (!read) fail(read.error().to_string());
      std::uint64_t got = 0;
      for (;;) {
        auto n = read->read_next(buf);
        if (!n) fail(n.error().to_string());
        if (*n == 0) break;
        got += *n;
      }
      if (got != kTotal) fail("short read");
      co_return committed->digest;
    }());
    state.PauseTiming();
    if (!w.storage->remove_blob_blocking(digest)) fail("remove");
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kTotal));
}

void cp_then_sha256sum(benchmark::State& state) {
  auto& w = world();
  auto copy = w.dir / "copy.bin";
  std::string cmd =
      "cp '" + w.source.string() + "' '" + copy.string() + "' && sha256sum '" + copy.string() + "' > /dev/null";
  for (auto _ : state) {
    if (std::system(cmd.c_str()) != 0) fail("cp or sha256sum failed");
    state.PauseTiming();
    std::filesystem::remove(copy);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kTotal));
}

BENCHMARK(stage_commit_read_didiz)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(cp_then_sha256sum)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) times[r.benchmark_name()] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  double ours = 0, reference = 0;
  for (const auto& [name, t] : reporter.times) {
    if (name.starts_with("stage_commit_read_didiz")) ours = t;
    if (name.starts_with("cp_then_sha256sum")) reference = t;
  }
  if (ours > 0 && reference > 0) {
    std::printf("\nthroughput ratio on 1 GiB, didiz stage+commit+read / cp+sha256sum: %.2f\n", reference / ours);
  }
  benchmark::Shutdown();
  return 0;
}
