// g++ 12 mistakes Asio's recycled coroutine-frame allocator, and the counting
// allocator below, for mismatched new/delete pairs; the pairings are right.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

// One GET "/+health" through the whole assembled router (security headers,
// request preparation, descriptor step, rate limiter, trace, handler) against
// the framework's bare dispatch of the same handler, in time and in heap
// allocations per request; the summary prints both as ratios.

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "http/handlers/probes.hpp"
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "http/router_assembly.hpp"

namespace {

std::atomic<std::uint64_t> g_allocations{0};

}  // namespace

void* operator new(std::size_t n) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

namespace asio = boost::asio;
using namespace didiz;

core::http::Router bare_router() {
  core::http::Router r;
  core::http::MethodRouter m;
  (void)m.get([](core::http::Request) -> asio::awaitable<core::http::Response> {
    co_return http::handlers::liveness_response();
  });
  (void)r.route("/+health", std::move(m));
  return r;
}

core::http::Request health_request() {
  core::http::Request r;
  r.method = core::http::Method::get();
  r.target = "/+health";
  r.peer = core::http::PeerSocketAddress{asio::ip::make_address("192.0.2.7"), 40000};
  return r;
}

// A writer node with the rate limiter on (all limits 0: counted, never refused).
struct Whole {
  std::shared_ptr<driver::state::AppState> state =
      std::make_shared<driver::state::AppState>(driver::state::ServingCore{});
  http::HttpRouter http;
  Whole() {
    driver::rate_limit::RateLimiter::Options lo;
    lo.enabled = true;
    http::RouterServices services;
    services.rate_limiter = std::make_shared<driver::rate_limit::RateLimiter>(lo);
    http = http::build_http_router(state, services, http::HttpDomainServices{}, driver::HttpRouteSet{},
                                   core::http::Router{});
  }
};

struct Subject {
  asio::io_context io;
  void once(const core::http::Router& router) {
    auto request = health_request();
    asio::co_spawn(
        io, [&router, r = std::move(request)]() mutable { return router.dispatch(std::move(r)); },
        [](std::exception_ptr, core::http::Response resp) { benchmark::DoNotOptimize(resp.status); });
    io.run();
    io.restart();
  }
};

void BM_BareDispatch(benchmark::State& state) {
  Subject s;
  const auto router = bare_router();
  const auto before = g_allocations.load();
  for (auto _ : state) s.once(router);
  state.counters["allocs_per_request"] =
      static_cast<double>(g_allocations.load() - before) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_BareDispatch);

void BM_WholeChain(benchmark::State& state) {
  Subject s;
  Whole f;
  const auto before = g_allocations.load();
  for (auto _ : state) s.once(*f.http.router);
  state.counters["allocs_per_request"] =
      static_cast<double>(g_allocations.load() - before) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_WholeChain);

struct Measure {
  double ns_per_request;
  double allocs_per_request;
};

Measure measure(const core::http::Router& router, int n) {
  Subject s;
  for (int i = 0; i < 1000; ++i) s.once(router);
  const auto a0 = g_allocations.load();
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < n; ++i) s.once(router);
  const auto t1 = std::chrono::steady_clock::now();
  return {std::chrono::duration<double, std::nano>(t1 - t0).count() / n,
          static_cast<double>(g_allocations.load() - a0) / n};
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const auto bare = bare_router();
  Whole f;
  const Measure b = measure(bare, 20000);
  const Measure w = measure(*f.http.router, 20000);
  std::printf("bare dispatch: %.0f ns, %.1f allocations per request\n", b.ns_per_request, b.allocs_per_request);
  std::printf("whole chain:   %.0f ns, %.1f allocations per request\n", w.ns_per_request, w.allocs_per_request);
  std::printf("ratio whole/bare: time %.2f, allocations %.2f\n", w.ns_per_request / b.ns_per_request,
              w.allocs_per_request / b.allocs_per_request);
  return 0;
}
