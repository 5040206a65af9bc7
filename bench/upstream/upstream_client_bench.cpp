// The upstream client against curl on the same nginx (TLS 1.3, loopback):
// a 1 GiB streamed download, and 10,000 small GETs over reused connections.
// Prints the ratios curl time / didiz time (above 1: didiz is faster).

// g++ 12 mistakes Asio's recycled coroutine-frame allocator for a mismatched
// new/delete pair.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "../ratio_reporter.hpp"
#include "upstream/nginx_peer.hpp"
#include "upstream/probes.hpp"
#include "upstream/support.hpp"

namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;
namespace up = didiz::upstream;

constexpr std::uint64_t kBig = 1ull << 30;
constexpr int kSmallGets = 10000;

// Function-local statics, so that nginx is stopped and its files removed at exit.
up::testing::NginxPeer& nginx() {
  static up::testing::NginxPeer peer;
  static bool made = [] {
    // A sparse file: the same bytes (zeros) for both clients, read from memory.
    auto f = peer.dir() / "files" / "huge.bin";
    std::ofstream(f).close();
    std::filesystem::resize_file(f, kBig);
    return true;
  }();
  (void)made;
  return peer;
}

up::testing::Runtime& runtime() {
  static up::testing::Runtime rt;
  return rt;
}

up::UpstreamClient make_client() {
  auto& n = nginx();
  auto m = up::read_upstream_tls_material(n.ca(), std::nullopt);
  return runtime().client(n.url(n.plain(), "/"), nullptr, *m);
}

void stream_1gib_didiz(benchmark::State& state) {
  auto client = make_client();
  std::string url = nginx().url(nginx().plain(), "/huge.bin");
  for (auto _ : state) {
    auto got = runtime().run([](const up::UpstreamClient& c, std::string u) -> asio::awaitable<std::uint64_t> {
      auto g = co_await up::upstream_fetch_stream(c, u);
      if (!g) co_return 0;
      std::uint64_t n = 0;
      for (;;) {
        auto f = co_await g->next_frame();
        if (!f || !*f) break;
        n += (*f)->size();
      }
      co_return n;
    }(client, url));
    if (got != kBig) state.SkipWithError("short download");
  }
}

void stream_1gib_curl(benchmark::State& state) {
  auto& n = nginx();
  std::string cmd = "curl -s --http1.1 -o /dev/null --cacert " + n.ca().string() + " " + n.url(n.plain(), "/huge.bin");
  for (auto _ : state) {
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("curl failed");
  }
}

void small_gets_didiz(benchmark::State& state) {
  auto client = make_client();
  std::string url = nginx().url(nginx().plain(), "/small.txt");
  for (auto _ : state) {
    int ok = runtime().run([](const up::UpstreamClient& c, std::string u) -> asio::awaitable<int> {
      int ok = 0;
      for (int i = 0; i < kSmallGets; ++i) {
        auto b = co_await up::upstream_fetch_bytes(c, u, 1 << 16, didiz::net::Clock::now() + 30s);
        ok += b ? 1 : 0;
      }
      co_return ok;
    }(client, url));
    if (ok != kSmallGets) state.SkipWithError("failed GETs");
  }
}

void small_gets_curl(benchmark::State& state) {
  auto& n = nginx();
  auto config = n.dir() / "curl-small.cfg";
  {
    std::ofstream f(config);
    for (int i = 0; i < kSmallGets; ++i) f << "url = \"" << n.url(n.plain(), "/small.txt") << "\"\noutput = \"/dev/null\"\n";
  }
  std::string cmd = "curl -s --http1.1 --cacert " + n.ca().string() + " -K " + config.string();
  for (auto _ : state) {
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("curl failed");
  }
}

BENCHMARK(stream_1gib_didiz)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(stream_1gib_curl)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(small_gets_didiz)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(small_gets_curl)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  didiz::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto ratio = [&](const char* ours, const char* theirs) {
    double a = reporter.time(ours), b = reporter.time(theirs);
    return a > 0 ? b / a : 0.0;
  };
  auto report = [&](const char* what, const char* ours, const char* theirs) {
    double r = ratio(ours, theirs);
    if (r > 0) std::printf("%s, curl time / didiz time: %.2f\n", what, r);
  };
  std::printf("\n");
  report("1 GiB streamed download over TLS 1.3", "stream_1gib_didiz/iterations:3/real_time",
         "stream_1gib_curl/iterations:3/real_time");
  report("10,000 small GETs on reused connections", "small_gets_didiz/iterations:1/real_time",
         "small_gets_curl/iterations:1/real_time");
  benchmark::Shutdown();
  return 0;
}
