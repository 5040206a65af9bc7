// The S3 blob backend's commit and read road on 1 GiB through s3rver (npm,
// installed by scripts/install-deps into build/tools/s3rver): a multipart
// commit of a local file (every part hashed, signed and sent) and a read of
// the stored object, against `curl` uploading the same file with PUT and
// downloading it with GET. Prints the throughput ratio after the runs (above
// 1: the blob store moves the gigabyte faster than the pair of curl calls).
// DIDIZ_S3_BENCH_MIB sets another size for a quick try, DIDIZ_S3RVER another
// s3rver program.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "../ratio_reporter.hpp"
#include "storage/blob/s3/backend.hpp"
#include "storage/blob/s3/read_stream.hpp"
#include "storage/blob/storage.hpp"

extern char** environ;

namespace {

namespace asio = boost::asio;
using namespace didiz::storage::blob;

constexpr std::size_t kChunk = 1'048'576;

std::size_t chunks() {
  const char* mib = std::getenv("DIDIZ_S3_BENCH_MIB");
  return mib ? static_cast<std::size_t>(std::strtoul(mib, nullptr, 10)) : 1024;
}

void fail(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::abort();
}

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

int free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

struct World {
  std::filesystem::path dir;
  int port = free_port();
  pid_t server = -1;
  std::filesystem::path source;
  std::string digest;
  std::uint64_t size = 0;
  std::shared_ptr<didiz::core::async::BlockingPool> pool = std::make_shared<didiz::core::async::BlockingPool>();

  World() {
    std::string pattern = (std::filesystem::temp_directory_path() / "didiz-s3-bench-XXXXXX").string();
    dir = ::mkdtemp(pattern.data());
    // Benchmarks run from the source tree (make bench).
    const char* custom = std::getenv("DIDIZ_S3RVER");
    const std::string bin = custom ? custom : "build/tools/s3rver/node_modules/.bin/s3rver";
    std::vector<std::string> args = {bin, "-d", (dir / "s3rver").string(), "-p", std::to_string(port), "-a",
                                     "127.0.0.1", "--configure-bucket", "didiz", "--silent"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&server, argv[0], nullptr, nullptr, argv.data(), environ) != 0) fail("cannot start " + bin);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    std::string bytes(kChunk, '\0');
    std::uint32_t x = 12345;
    for (auto& c : bytes) {
      x = x * 1664525u + 1013904223u;
      c = static_cast<char>(x >> 24);
    }
    source = dir / "source.bin";
    std::ofstream out(source, std::ios::binary);
    for (std::size_t i = 0; i < chunks(); ++i) {
      bytes[0] = static_cast<char>(i);
      out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    out.close();
    size = std::filesystem::file_size(source);
    std::string cmd = "sha256sum '" + source.string() + "'";
    std::FILE* p = ::popen(cmd.c_str(), "r");
    char hex[65] = {};
    if (!p || std::fread(hex, 1, 64, p) != 64) fail("sha256sum failed");
    ::pclose(p);
    digest = hex;
    ::setenv("AWS_ACCESS_KEY_ID", "S3RVER", 1);
    ::setenv("AWS_SECRET_ACCESS_KEY", "S3RVER", 1);
  }
  ~World() {
    ::kill(server, SIGTERM);
    int status = 0;
    ::waitpid(server, &status, 0);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port) + "/didiz/curl-copy"; }
};

World& world() {
  static World w;
  return w;
}

void commit_read_didiz(benchmark::State& state) {
  auto& w = world();
  didiz::config::resolve::S3Config s;
  s.endpoint = "http://127.0.0.1:" + std::to_string(w.port) + "/";
  s.bucket = "didiz";
  s.region = "us-east-1";
  s.path_style = true;
  s.conditional_writes = false;
  s.checksum_writes = false;
  for (auto _ : state) {
    run([&]() -> asio::awaitable<int> {
      auto storage = BlobStorage::configure(BlobStorageSettings(w.dir / "data", BlobBackendKind::S3, s), w.pool);
      if (!storage) fail(storage.error().message());
      auto remote = s3_remote(storage->backend());
      auto stored = co_await remote->upload_file(w.source, w.digest, w.size);
      if (!stored) fail(stored.error().to_string());
      auto read = co_await storage->read_range(w.digest, ByteRangeRequest::not_understood());
      if (!read) fail(read.error().to_string());
      std::uint64_t got = 0;
      for (;;) {
        auto chunk = co_await read->stream()->next();
        if (!chunk) fail(chunk.error().to_string());
        if (!*chunk) break;
        got += (*chunk)->size();
      }
      if (got != w.size) fail("short read");
      co_return 0;
    }());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * w.size));
}

void curl_put_get(benchmark::State& state) {
  auto& w = world();
  std::string cmd = "curl -sf --noproxy '*' -T '" + w.source.string() + "' '" + w.url() +
                    "' -o /dev/null && curl -sf --noproxy '*' '" + w.url() + "' -o /dev/null";
  for (auto _ : state) {
    if (std::system(cmd.c_str()) != 0) fail("curl failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * w.size));
}

BENCHMARK(commit_read_didiz)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(curl_put_get)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  didiz::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double ours = reporter.time("commit_read_didiz/iterations:2/real_time");
  const double reference = reporter.time("curl_put_get/iterations:2/real_time");
  if (ours > 0 && reference > 0) {
    std::printf("\nthroughput ratio through s3rver, didiz commit+read / curl PUT+GET: %.2f\n", reference / ours);
  }
  benchmark::Shutdown();
  return 0;
}
