// g++ 12 mistakes Asio's recycled coroutine-frame allocator for a mismatched
// new/delete pair.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "net/http_engine.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include "fixtures/upstream/peer_process.hpp"

namespace didiz::net {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

std::string pattern(std::size_t n, std::size_t start = 0) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((start + i) % 251);
  return s;
}

HttpRequest make(std::string url, std::string method = "GET", std::shared_ptr<BodySource> body = nullptr) {
  HttpRequest r;
  r.method = std::move(method);
  r.url = std::move(url);
  r.body = std::move(body);
  return r;
}

class EngineTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new test_support::PeerProcess({"python3", test_support::fixture_path("fault_server.py")});
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  void SetUp() override {
    work_.emplace(asio::make_work_guard(ctx_));
    thread_ = std::thread([this] { ctx_.run(); });
    engine_ = HttpEngine::create(ctx_.get_executor());
  }
  void TearDown() override {
    engine_.reset();
    work_.reset();
    thread_.join();
  }

  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(server_->port()) + path;
  }

  template <class T>
  T run(asio::awaitable<T> aw) {
    return asio::co_spawn(ctx_, std::move(aw), asio::use_future).get();
  }

  // Sends and reads the whole body.
  struct Got {
    int status = 0;
    std::string body;
    std::optional<NetError> error;
  };
  Got fetch(HttpRequest req, std::shared_ptr<HttpEngine> engine = nullptr) {
    if (!engine) engine = engine_;
    return run([](std::shared_ptr<HttpEngine> e, HttpRequest r) -> asio::awaitable<Got> {
      Got g;
      auto resp = co_await e->send(std::move(r));
      if (!resp) {
        g.error = resp.error();
        co_return g;
      }
      g.status = resp->status();
      auto body = co_await resp->collect(1 << 30);
      if (!body) {
        g.error = body.error();
      } else {
        g.body = std::move(*body);
      }
      co_return g;
    }(engine, std::move(req)));
  }

  bool eventually_idle(const std::shared_ptr<HttpEngine>& e) {
    for (int i = 0; i < 200 && e->active_transfers() != 0; ++i) std::this_thread::sleep_for(10ms);
    return e->active_transfers() == 0;
  }

  static test_support::PeerProcess* server_;
  asio::io_context ctx_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  std::thread thread_;
  std::shared_ptr<HttpEngine> engine_;
};

test_support::PeerProcess* EngineTest::server_ = nullptr;

TEST_F(EngineTest, StreamsABodyInFramesWithItsHead) {
  HttpRequest req = make(url("/bytes/300000"));
  auto got = run([](std::shared_ptr<HttpEngine> e, HttpRequest r) -> asio::awaitable<std::string> {
    auto resp = co_await e->send(std::move(r));
    EXPECT_TRUE(resp.has_value());
    if (!resp) co_return "";
    EXPECT_EQ(resp->status(), 200);
    EXPECT_EQ(resp->http_version(), "1.1");
    EXPECT_EQ(resp->header("etag").value_or(""), "\"b-300000\"");
    EXPECT_EQ(resp->content_length().value_or(0), 300000u);
    std::string body;
    int frames = 0;
    for (;;) {
      auto f = co_await resp->next_frame();
      EXPECT_TRUE(f.has_value());
      if (!f || !*f) break;
      EXPECT_FALSE((*f)->empty());
      body += **f;
      ++frames;
    }
    EXPECT_GT(frames, 1);
    co_return body;
  }(engine_, req));
  EXPECT_EQ(got, pattern(300000));
  EXPECT_TRUE(eventually_idle(engine_));
}

TEST_F(EngineTest, PausesWhileTheCallerDoesNotReadAndResumes) {
  auto small = HttpEngine::create(ctx_.get_executor(), [] { EngineOptions o; o.buffer_limit = 32 * 1024; return o; }());
  HttpRequest req = make(url("/bytes/4000000"));
  req.limits.idle = 1s;  // a paused transfer must not run into the idle limit
  auto got = run([](std::shared_ptr<HttpEngine> e, HttpRequest r) -> asio::awaitable<std::string> {
    auto resp = co_await e->send(std::move(r));
    if (!resp) co_return "send failed: " + resp.error().message();
    std::string body;
    auto first = co_await resp->next_frame();
    if (!first || !*first) co_return "no first frame";
    body += **first;
    asio::steady_timer pause(co_await asio::this_coro::executor, 1500ms);
    co_await pause.async_wait(asio::use_awaitable);
    for (;;) {
      auto f = co_await resp->next_frame();
      if (!f) co_return "read failed: " + f.error().message();
      if (!*f) break;
      body += **f;
    }
    co_return body;
  }(small, req));
  EXPECT_EQ(got.size(), 4000000u) << got.substr(0, 200);
  EXPECT_TRUE(got == pattern(4000000));
}

// A body of unknown size, so HTTP/1.1 sends it chunked.
class CountingSource : public BodySource {
 public:
  explicit CountingSource(std::size_t n) : n_(n) {}
  std::optional<std::uint64_t> size() const override { return std::nullopt; }
  std::expected<std::size_t, core::Error> read(std::span<char> out) override {
    std::size_t k = std::min(out.size(), n_ - pos_);
    std::string p = pattern(k, pos_);
    std::copy(p.begin(), p.end(), out.begin());
    pos_ += k;
    return k;
  }
  bool rewind() override {
    ++rewinds;
    pos_ = 0;
    return true;
  }
  int rewinds = 0;

 private:
  std::size_t n_;
  std::size_t pos_ = 0;
};

TEST_F(EngineTest, StreamsRequestBodiesFromFileRangesAndSourcesOfUnknownSize) {
  std::string path = ::testing::TempDir() + "/net_body_range";
  {
    std::ofstream f(path, std::ios::binary);
    f << std::string(100, 'x') << pattern(200000) << std::string(50, 'y');
  }
  auto file = file_range_body(path, 100, 200000);
  ASSERT_TRUE(file.has_value());
  // The same source twice: the engine rewinds it before each send.
  for (int i = 0; i < 2; ++i) {
    HttpRequest req = make(url("/echo"), "PUT", *file);
    auto got = fetch(req);
    ASSERT_FALSE(got.error) << got.error->message();
    EXPECT_NE(got.body.find("\"body_length\": 200000"), std::string::npos) << got.body;
    EXPECT_NE(got.body.find("\"Content-Length\", \"200000\""), std::string::npos);
  }
  auto counting = std::make_shared<CountingSource>(70000);
  HttpRequest req = make(url("/echo"), "POST", counting);
  auto got = fetch(req);
  ASSERT_FALSE(got.error) << got.error->message();
  EXPECT_NE(got.body.find("\"body_length\": 70000"), std::string::npos) << got.body;
  EXPECT_NE(got.body.find("chunked"), std::string::npos);
  EXPECT_GE(counting->rewinds, 1);
  EXPECT_EQ(got.body.find("100-continue"), std::string::npos);
}

TEST_F(EngineTest, FollowsNoRedirectAndIgnoresEnvironmentProxies) {
  ::setenv("http_proxy", "http://127.0.0.1:9", 1);
  ::setenv("HTTP_PROXY", "http://127.0.0.1:9", 1);
  ::setenv("ALL_PROXY", "http://127.0.0.1:9", 1);
  HttpRequest req = make(url("/redirect/2"));
  auto got = run([](std::shared_ptr<HttpEngine> e, HttpRequest r) -> asio::awaitable<std::string> {
    auto resp = co_await e->send(std::move(r));
    if (!resp) co_return "error: " + resp.error().message();
    co_return std::to_string(resp->status()) + " " + std::string(resp->header("location").value_or("-"));
  }(engine_, req));
  ::unsetenv("http_proxy");
  ::unsetenv("HTTP_PROXY");
  ::unsetenv("ALL_PROXY");
  EXPECT_EQ(got, "302 /redirect/1");
}

TEST_F(EngineTest, TimeLimitsAreOurs) {
  // Idle before the head.
  HttpRequest stall = make(url("/stall-head"));
  stall.limits.idle = 300ms;
  auto got = fetch(stall);
  ASSERT_TRUE(got.error);
  EXPECT_EQ(got.error->kind(), NetErrorKind::kTimeout);
  EXPECT_EQ(got.error->timeout(), TimeoutKind::kIdle);
  // Idle inside the body, after the head has arrived.
  HttpRequest body = make(url("/stall-body/1000"));
  body.limits.idle = 300ms;
  got = fetch(body);
  ASSERT_TRUE(got.error);
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(got.error->timeout(), TimeoutKind::kIdle);
  // A deadline ends a body that keeps trickling.
  HttpRequest slow = make(url("/slow/100000/100/50"));
  slow.limits.deadline = Clock::now() + 400ms;
  got = fetch(slow);
  ASSERT_TRUE(got.error);
  EXPECT_EQ(got.error->timeout(), TimeoutKind::kDeadline);
  // Connect: a TCP listener that never speaks TLS keeps the handshake open.
  int ls = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(ls, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(ls, 8), 0);
  socklen_t len = sizeof a;
  ::getsockname(ls, reinterpret_cast<sockaddr*>(&a), &len);
  HttpRequest tls = make("https://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/");
  tls.limits.connect = 300ms;
  got = fetch(tls);
  ::close(ls);
  ASSERT_TRUE(got.error);
  EXPECT_EQ(got.error->timeout(), TimeoutKind::kConnect);
  EXPECT_TRUE(eventually_idle(engine_));
}

TEST_F(EngineTest, ResetsAreBodyReadFailures) {
  auto got = fetch(make(url("/reset")));
  ASSERT_TRUE(got.error);
  EXPECT_EQ(got.error->kind(), NetErrorKind::kBodyRead) << got.error->message();
  got = fetch(make(url("/reset-body/5000")));
  ASSERT_TRUE(got.error);
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(got.error->kind(), NetErrorKind::kBodyRead) << got.error->message();
  // Nothing listens: a connection failure.
  got = fetch(make("http://127.0.0.1:9/"));
  ASSERT_TRUE(got.error);
  EXPECT_EQ(got.error->kind(), NetErrorKind::kConnect);
}

TEST_F(EngineTest, ResolveEntriesAndTheSocketFilterDecideWhereTransfersGo) {
  std::string port = std::to_string(server_->port());
  HttpRequest named = make("http://upstream.invalid:" + port + "/bytes/10");
  named.options.resolve = {"upstream.invalid:" + port + ":127.0.0.1"};
  auto got = fetch(named);
  ASSERT_FALSE(got.error) << got.error->message();
  EXPECT_EQ(got.body, pattern(10));

  HttpRequest refused = make(url("/bytes/10"));
  refused.options.socket_filter = [](const sockaddr* sa, socklen_t) -> std::optional<core::Error> {
    if (sa->sa_family == AF_INET) return core::Error("127.0.0.1 is not allowed here");
    return std::nullopt;
  };
  got = fetch(refused);
  ASSERT_TRUE(got.error);
  EXPECT_EQ(got.error->kind(), NetErrorKind::kConnect);
  ASSERT_TRUE(got.error->cause());
  EXPECT_EQ(got.error->cause()->message(), "127.0.0.1 is not allowed here");
}

TEST_F(EngineTest, RefusesHeadersThatWouldSplitTheRequest) {
  HttpRequest req = make(url("/echo"));
  req.headers = {{"Authorization", "Bearer a\r\nX-Injected: 1", true}};
  auto got = fetch(req);
  ASSERT_TRUE(got.error);
  EXPECT_EQ(got.error->kind(), NetErrorKind::kBuild);
  EXPECT_EQ(got.error->message().find("X-Injected"), std::string::npos);
}

TEST_F(EngineTest, CancellingTheCallerRemovesTheTransfer) {
  asio::cancellation_signal signal;
  HttpRequest req = make(url("/stall-head"));
  auto fut = asio::co_spawn(
      ctx_,
      [](std::shared_ptr<HttpEngine> e, HttpRequest r) -> asio::awaitable<bool> {
        auto resp = co_await e->send(std::move(r));
        co_return resp.has_value();
      }(engine_, req),
      asio::bind_cancellation_slot(signal.slot(), asio::use_future));
  for (int i = 0; i < 200 && engine_->active_transfers() == 0; ++i) std::this_thread::sleep_for(5ms);
  ASSERT_EQ(engine_->active_transfers(), 1u);
  asio::post(ctx_, [&] { signal.emit(asio::cancellation_type::terminal); });
  EXPECT_THROW(fut.get(), boost::system::system_error);
  EXPECT_TRUE(eventually_idle(engine_));

  // Dropping a response in the middle of its body.
  bool dropped = run([](std::shared_ptr<HttpEngine> e, std::string u) -> asio::awaitable<bool> {
    auto resp = co_await e->send(make(u));
    if (!resp) co_return false;
    auto f = co_await resp->next_frame();
    co_return f.has_value() && f->has_value();
  }(engine_, url("/stall-body/1000")));
  EXPECT_TRUE(dropped);
  EXPECT_TRUE(eventually_idle(engine_));
}

TEST_F(EngineTest, RunsManyTransfersAtOnceOverReusedConnections) {
  auto all = run([](std::shared_ptr<HttpEngine> e, std::string base) -> asio::awaitable<int> {
    int ok = 0;
    for (int round = 0; round < 5; ++round) {
      std::vector<std::future<bool>> futs;
      auto ex = co_await asio::this_coro::executor;
      for (int i = 0; i < 20; ++i) {
        futs.push_back(asio::co_spawn(
            ex,
            [](std::shared_ptr<HttpEngine> e, std::string u, std::size_t n) -> asio::awaitable<bool> {
              auto resp = co_await e->send(make(u));
              if (!resp) co_return false;
              auto body = co_await resp->collect(1 << 20);
              co_return body && *body == pattern(n);
            }(e, base + "/bytes/" + std::to_string(1000 + i), 1000 + i),
            asio::use_future));
      }
      asio::steady_timer t(ex);
      for (auto& f : futs) {
        while (f.wait_for(0s) != std::future_status::ready) {
          t.expires_after(2ms);
          co_await t.async_wait(asio::use_awaitable);
        }
        ok += f.get() ? 1 : 0;
      }
    }
    co_return ok;
  }(engine_, url("")));
  EXPECT_EQ(all, 100);
}

}  // namespace
}  // namespace didiz::net
