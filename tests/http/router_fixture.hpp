#pragma once
// An assembled router over a small serving state, for in-process tests: a
// test ecosystem driver that echoes what reached it, a settable clock for the
// rate limiter, a metadata store in a temporary directory.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "http/router_assembly.hpp"

namespace didiz::http::test_support {

template <class T>
T run(boost::asio::awaitable<T> task) {
  boost::asio::io_context io;
  auto f = boost::asio::co_spawn(io, std::move(task), boost::asio::use_future);
  io.run();
  return f.get();
}

// Serves index routes of ecosystem "pypi"; answers "<method> <rest>" and
// records the target it saw.
class EchoDriver final : public driver::state::EcosystemDriver, public EcosystemRequestDriver {
 public:
  std::string_view ecosystem() const override { return "pypi"; }
  driver::rate_limit::RateLimitClass classify(std::string_view, std::string_view) const override {
    return driver::rate_limit::RateLimitClass::kListing;
  }
  boost::asio::awaitable<core::http::Response> get(ServingContext, std::string rest,
                                                   core::http::Request r) const override {
    seen_target = r.target;
    co_return core::http::Response::text(200, "get " + rest);
  }
  boost::asio::awaitable<core::http::Response> post(ServingContext, std::string rest,
                                                    core::http::Request r) const override {
    seen_target = r.target;
    co_return core::http::Response::text(200, "post " + rest);
  }
  boost::asio::awaitable<core::http::Response> put(ServingContext, core::http::Request r) const override {
    seen_target = r.target;
    co_return core::http::Response::text(200, "put");
  }
  boost::asio::awaitable<core::http::Response> del(ServingContext, core::http::Request r) const override {
    seen_target = r.target;
    co_return core::http::Response::text(200, "delete");
  }
  mutable std::string seen_target;
};

// Counts verifications; "alice" with password "right" verifies.
class CountingCredentialCheck final : public LocalCredentialCheck {
 public:
  boost::asio::awaitable<Outcome> verify(std::string name, std::string password) const override {
    calls.fetch_add(1);
    if (name == "alice" && password == "right") co_return Outcome{Result::kVerified, "usr_alice"};
    co_return Outcome{Result::kNotVerified, {}};
  }
  mutable std::atomic<int> calls{0};
};

inline config::resolve::ResolvedIndex index_at(std::string name, std::string route, std::string ecosystem = "pypi") {
  config::resolve::ResolvedIndex i;
  i.name = std::move(name);
  i.route = std::move(route);
  i.ecosystem = std::move(ecosystem);
  i.kind = config::resolve::HostedIndex{};
  return i;
}

struct Options {
  bool read_only = false;
  std::optional<std::chrono::nanoseconds> retry;
  bool rate_limit = false;
  std::array<driver::rate_limit::ClassLimit, driver::rate_limit::kRateLimitClassCount> limits{};
  std::vector<config::model::IpNetwork> trusted_proxies;
  bool tls = false;
  std::vector<config::resolve::ResolvedIndex> indexes;
  bool install_driver = false;  // EchoDriver for "pypi"
  bool with_store = false;
  std::shared_ptr<driver::state::RouteContributor> contributor;
};

struct Fixture {
  std::shared_ptr<driver::rate_limit::ManualClock> clock = std::make_shared<driver::rate_limit::ManualClock>();
  std::shared_ptr<EchoDriver> echo = std::make_shared<EchoDriver>();
  std::shared_ptr<CountingCredentialCheck> credentials = std::make_shared<CountingCredentialCheck>();
  std::shared_ptr<driver::rate_limit::RateLimiter> limiter;
  std::shared_ptr<driver::state::AppState> state;
  RouterServices services;
  HttpRouter http;
  std::filesystem::path dir;

  explicit Fixture(Options o = {}) {
    driver::state::ServingCore core;
    core.indexes = o.indexes;
    core.index_routes = driver::state::RouteTrie::build(core.indexes);
    core.clock = [] { return std::int64_t{1'700'000'000}; };
    if (o.with_store) {
      dir = std::filesystem::temp_directory_path() /
            ("didiz-http-" + std::to_string(::getpid()) + "-" + std::to_string(counter()++));
      std::filesystem::create_directories(dir);
      auto store = storage::meta::MetaStore::open(dir / "meta.sqlite");
      EXPECT_TRUE(store.has_value());
      if (store) core.meta.emplace(std::move(*store));
    }
    driver::rate_limit::RateLimiter::Options lo;
    lo.enabled = o.rate_limit;
    lo.limits = o.limits;
    lo.trusted_proxies = o.trusted_proxies;
    lo.clock = clock;
    limiter = std::make_shared<driver::rate_limit::RateLimiter>(lo);
    core.rate_limiter = limiter;
    std::vector<std::string> ecosystems;
    if (o.install_driver) ecosystems.push_back("pypi");
    state = std::make_shared<driver::state::AppState>(ecosystems, driver::state::ServiceRegistrar{}, std::move(core));
    EXPECT_TRUE(state->configure_read_only(o.read_only));
    EXPECT_TRUE(state->configure_read_only_retry(o.retry));
    EXPECT_TRUE(state->configure_tls_termination(o.tls));
    if (o.install_driver) {
      auto ctx = state->local_runtime_install_context();
      EXPECT_TRUE(ctx.has_value());
      ctx->register_route_provider(driver::state::RouteTarget::driver(echo));
    }
    if (o.contributor) {
      auto ctx = state->local_runtime_install_context();
      EXPECT_TRUE(ctx.has_value());
      ctx->add_route_contributor(o.contributor);
    }
    services.local_credentials = credentials;
    services.version = "2026.1010.0";
    http = build_http_router(state, services, HttpDomainServices{}, driver::HttpRouteSet{}, core::http::Router{});
  }
  ~Fixture() {
    http = {};
    if (!dir.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
    }
  }

  core::http::Response call(core::http::Request r) const { return run(http.router->dispatch(std::move(r))); }
  core::http::Response call(std::string_view method, std::string target, std::string peer = "192.0.2.7") const {
    return call(request(method, std::move(target), std::move(peer)));
  }
  static core::http::Request request(std::string_view method, std::string target, std::string peer = "192.0.2.7") {
    core::http::Request r;
    r.method = *core::http::Method::parse(method);
    r.target = std::move(target);
    if (!peer.empty()) r.peer = core::http::PeerSocketAddress{boost::asio::ip::make_address(peer), 40000};
    return r;
  }
  static int& counter() {
    static int n = 0;
    return n;
  }
};

inline std::string header(const core::http::Response& r, std::string_view name) {
  auto v = r.headers.get(name);
  return v ? std::string(*v) : std::string("<absent>");
}
inline std::string body(const core::http::Response& r) {
  return r.body.kind() == core::http::ResponseBody::Kind::kBytes ? r.body.bytes() : std::string("<not bytes>");
}

}  // namespace didiz::http::test_support
