// g++ 12 mistakes Asio's recycled coroutine-frame allocator for a mismatched
// new/delete pair.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

// Exchanges against our fault server on loopback: retries, Retry-After, 401
// refreshes, bounded reads, the throughput floor, the destination guard and
// our redirect rule.

#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <cstdlib>

#include "fixtures/upstream/peer_process.hpp"
#include "upstream/probes.hpp"
#include "upstream/send.hpp"
#include "upstream/support.hpp"

namespace didiz::upstream {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

class ExchangeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new didiz::test_support::PeerProcess({"python3", didiz::test_support::fixture_path("fault_server.py")});
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  static std::string base() { return "http://127.0.0.1:" + std::to_string(server_->port()) + "/"; }
  static std::string at(const std::string& path) { return base() + path; }

  // A GET through the send loop; answers "status body" or "error: display".
  std::string send(const UpstreamClient& c, const std::string& url,
                   std::optional<net::Clock::time_point> deadline = std::nullopt) {
    return rt_.run([](const UpstreamClient& c, std::string url,
                      std::optional<net::Clock::time_point> deadline) -> asio::awaitable<std::string> {
      auto target = *core::url::Url::parse(url);
      const UpstreamClient* cp = &c;
      RequestFactory factory = [cp, target](const CredentialState& s) {
        UpstreamRequest r = upstream_request_on(*cp, ClientChoice::kDefault, "GET", target);
        apply_upstream_auth_header(r, *cp, s.credential.get());
        return r;
      };
      std::expected<UpstreamResponse, UpstreamError> sent = std::unexpected(UpstreamError::deadline_exceeded());
      if (deadline) {
        sent = co_await send_upstream_within_deadline(*deadline, c, std::move(factory));
      } else {
        sent = co_await upstream_send_with_retry(c, std::move(factory), std::nullopt);
      }
      if (!sent) co_return "error: " + sent.error().display();
      auto body = co_await sent->body.collect(1 << 20);
      co_return std::to_string(sent->status()) + " " + (body ? *body : "<body error>");
    }(c, url, deadline));
  }

  int count(const std::string& key) {
    auto c = rt_.client(base());
    auto got = send(c, at("count/" + key));
    return std::atoi(got.substr(4).c_str());
  }

  static didiz::test_support::PeerProcess* server_;
  test_support::Runtime rt_;
};

didiz::test_support::PeerProcess* ExchangeTest::server_ = nullptr;

TEST_F(ExchangeTest, RetryableStatusesAreRetriedTwiceAndTheLastAnswerReturned) {
  auto c = rt_.client(base());
  EXPECT_EQ(send(c, at("seq/three503/503,503,503,200")), "503 attempt 3");
  EXPECT_EQ(count("three503"), 3);
  EXPECT_EQ(send(c, at("seq/recovers/503,200")), "200 attempt 2");
  EXPECT_EQ(send(c, at("seq/notfound/404,200")), "404 attempt 1");
  EXPECT_EQ(c.health.load(), UpstreamHealthCell::kHealthy);
}

TEST_F(ExchangeTest, RetryAfterDecidesBetweenWaitingAndAnsweringAtOnce) {
  auto c = rt_.client(base());
  auto start = net::Clock::now();
  EXPECT_EQ(send(c, at("status/429?retry-after=120")), "429 status body");
  EXPECT_LT(net::Clock::now() - start, 5s);
  // A short Retry-After is waited for, then the request is sent again.
  start = net::Clock::now();
  EXPECT_EQ(send(c, at("seq/ra/429,200?retry-after=1")), "200 attempt 2");
  EXPECT_GE(net::Clock::now() - start, 1s);
  // The deadline passes during a 30-second Retry-After sleep: nothing more is sent.
  EXPECT_EQ(send(c, at("seq/long-wait/429,200?retry-after=30"), net::Clock::now() + 1s),
            "error: upstream bounded read deadline exceeded");
  EXPECT_EQ(count("long-wait"), 1);
}

TEST_F(ExchangeTest, TransportFailuresAreRetriedAndClassified) {
  auto c = rt_.client(base());
  auto got = send(c, at("reset"));
  EXPECT_TRUE(got.starts_with("error: ")) << got;
  auto r = rt_.run([](const UpstreamClient& c, std::string url) -> asio::awaitable<std::string> {
    auto s = co_await upstream_fetch_bytes(c, url, 1000, net::Clock::now() + 10s);
    co_return s ? "ok" : s.error().describe();
  }(c, "http://127.0.0.1:9/nothing-listens"));
  EXPECT_EQ(r, "upstream connection failed");
  EXPECT_EQ(c.health.load(), UpstreamHealthCell::kUnhealthy);
}

// A loader that counts its loads and hands out tokens "t1", "t2", ...
class CountingLoader : public CredentialLoader {
 public:
  asio::awaitable<std::expected<LoadedCredential, CredentialError>> load() override {
    int n = ++loads;
    asio::steady_timer t(co_await asio::this_coro::executor, 300ms);
    co_await t.async_wait(asio::use_awaitable);
    co_return LoadedCredential{BearerCredential{"t" + std::to_string(n)}, std::chrono::hours(1)};
  }
  std::atomic<int> loads{0};
};

TEST_F(ExchangeTest, AnUnauthorizedAnswerRefreshesOnceAndConcurrentOnesShareTheLoad) {
  auto loader = std::make_shared<CountingLoader>();
  auto creds = CredentialManager::reloading(loader, RefreshPolicy{}, BearerCredential{"stale"}, std::nullopt);
  auto c = rt_.client(base(), creds);
  // Two exchanges meet 401 together: one load, both resend with "t1".
  std::string first, second;
  std::thread t1([&] { first = send(c, at("auth/pair/t1")); });
  std::thread t2([&] { second = send(c, at("auth/pair/t1")); });
  t1.join();
  t2.join();
  EXPECT_EQ(first, "200 ok");
  EXPECT_EQ(second, "200 ok");
  EXPECT_EQ(loader->loads.load(), 1);
  // Four requests when both met the stale credential; three if one thread
  // started only after the other had refreshed.
  EXPECT_GE(count("pair"), 3);
  EXPECT_LE(count("pair"), 4);
  // With the credential still refused, the second 401 is returned.
  EXPECT_EQ(send(c, at("auth/never/other")), "401 unauthorized");
  EXPECT_EQ(loader->loads.load(), 2);
  EXPECT_EQ(count("never"), 2);
}

TEST_F(ExchangeTest, BoundedFetchRefusesBodiesPastItsLimit) {
  auto c = rt_.client(base());
  auto fetch = [&](const std::string& url, std::uint64_t limit, std::chrono::milliseconds within) {
    return rt_.run([](const UpstreamClient& c, std::string url, std::uint64_t limit,
                      std::chrono::milliseconds within) -> asio::awaitable<std::string> {
      auto s = co_await upstream_fetch_bytes(c, url, limit, net::Clock::now() + within);
      co_return s ? "bytes " + std::to_string(s->size()) : s.error().display();
    }(c, url, limit, within));
  };
  EXPECT_EQ(fetch(at("bytes/1000"), 1000, 10s), "bytes 1000");
  EXPECT_EQ(fetch(at("bytes/1001"), 1000, 10s), "upstream response exceeds the 1000-byte limit");
  EXPECT_EQ(fetch(at("close-delimited/1001"), 1000, 10s), "upstream response exceeds the 1000-byte limit");
  EXPECT_EQ(fetch(at("close-delimited/1000"), 1000, 10s), "bytes 1000");
  EXPECT_EQ(fetch(at("stall-body/100"), 1000, 1s), "upstream bounded read deadline exceeded");
  EXPECT_TRUE(fetch(at("status/404"), 1000, 10s).starts_with("HTTP status 404 Not Found"));
  // Literal non-public addresses and hosts that resolve only to them.
  auto foreign = rt_.client("https://8.8.8.8/simple/");
  std::string port = std::to_string(server_->port());
  EXPECT_EQ(fetch("http://127.0.0.1:" + port + "/bytes/10", 1000, 10s),
            "bytes 10");  // the base host itself is trusted
  auto other = [&](const UpstreamClient& cl, const std::string& url) {
    return rt_.run([](const UpstreamClient& c, std::string url) -> asio::awaitable<std::pair<std::string, std::string>> {
      auto s = co_await upstream_fetch_bytes(c, url, 1000, net::Clock::now() + 10s);
      if (s) co_return std::pair<std::string, std::string>{"ok", ""};
      auto chain = s.error().to_error().chain();
      co_return std::pair<std::string, std::string>{s.error().describe(), chain.size() > 1 ? chain[1] : s.error().display()};
    }(cl, url));
  };
  auto literal = other(foreign, "http://127.0.0.1:" + port + "/bytes/10");
  EXPECT_EQ(literal.first, "upstream destination is not permitted");
  EXPECT_EQ(literal.second, "upstream destination is not permitted: 127.0.0.1 is not a public address");
  auto localhost = other(foreign, "http://localhost:" + port + "/bytes/10");
  EXPECT_EQ(localhost.first, "upstream connection failed");
  EXPECT_EQ(localhost.second,
            "upstream destination is not permitted: host resolves only to non-public addresses; configure "
            "`trusted_hosts` to allow it");
  auto listed = rt_.client("https://8.8.8.8/simple/", nullptr, {}, {"LocalHost"});
  EXPECT_EQ(other(listed, "http://localhost:" + port + "/bytes/10").first, "ok");
}

TEST_F(ExchangeTest, EnvironmentProxiesChangeNothing) {
  ::setenv("http_proxy", "http://127.0.0.1:9", 1);
  ::setenv("HTTP_PROXY", "http://127.0.0.1:9", 1);
  auto c = rt_.client(base());
  auto got = send(c, at("bytes/5"));
  ::unsetenv("http_proxy");
  ::unsetenv("HTTP_PROXY");
  EXPECT_TRUE(got.starts_with("200 ")) << got;
}

TEST_F(ExchangeTest, RedirectsAreFollowedTenTimesAndCheckedAtEveryHop) {
  auto c = rt_.client(base());
  EXPECT_EQ(send(c, at("redirect/10")), "200 done");
  EXPECT_EQ(send(c, at("redirect/11")), "error: too many redirects");
  // A hop to a non-public literal that is not trusted is refused.
  auto foreign_base = rt_.client(base(), nullptr, {}, {});
  std::string port = std::to_string(server_->port());
  EXPECT_EQ(send(foreign_base, at("location?to=http://127.0.0.2:" + port + "/bytes/3")),
            "error: upstream destination is not permitted: 127.0.0.2 is not a public address");
  // A hop to a name is resolved through the guard like any other host.
  auto hop = send(foreign_base, at("location?to=http://localhost:" + port + "/bytes/3"));
  EXPECT_TRUE(hop.starts_with("error: error sending request")) << hop;
  EXPECT_NE(hop.find("dns error"), std::string::npos) << hop;
  auto trusting = rt_.client(base(), nullptr, {}, {"localhost"});
  EXPECT_EQ(send(trusting, at("location?to=http://localhost:" + port + "/bytes/3")).substr(0, 4), "200 ");
}

TEST(ThroughputFloor, TripsOnlyAfterTheGraceWhenBehindTheAverage) {
  using Clock = std::chrono::steady_clock;
  Clock::time_point t0{};
  ThroughputFloor floor;
  EXPECT_TRUE(floor.admit(0, t0));
  // 1,000,000 bytes allow 30 s + 15.26 s.
  ThroughputFloor a;
  a.start_at(t0);
  EXPECT_TRUE(a.admit(1'000'000, t0 + 40s));
  ThroughputFloor b;
  b.start_at(t0);
  EXPECT_FALSE(b.admit(1'000'000, t0 + 46s));
  EXPECT_EQ(b.delivered(), 1'000'000u);
  EXPECT_TRUE(b.tripped());
  ThroughputFloor grace;
  grace.start_at(t0);
  EXPECT_TRUE(grace.admit(1, t0 + 29s));
}

}  // namespace
}  // namespace didiz::upstream
