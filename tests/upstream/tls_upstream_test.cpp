// g++ 12 mistakes Asio's recycled coroutine-frame allocator for a mismatched
// new/delete pair.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

// The upstream client against nginx over TLS (a CA of our own, client
// certificates, redirects between ports, a TLS 1.2-only server) and against
// python's http.server, which knows no ranges.

#include <gtest/gtest.h>

#include <set>

#include "upstream/nginx_peer.hpp"
#include "upstream/probes.hpp"
#include "upstream/send.hpp"
#include "upstream/support.hpp"

namespace didiz::upstream {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

class TlsUpstreamTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { nginx_ = new test_support::NginxPeer(); }
  static void TearDownTestSuite() {
    delete nginx_;
    nginx_ = nullptr;
  }

  UpstreamTlsMaterial material(bool identity) {
    std::optional<std::pair<std::filesystem::path, std::filesystem::path>> id;
    if (identity) id.emplace(nginx_->client_cert(), nginx_->client_key());
    auto m = read_upstream_tls_material(nginx_->ca(), id);
    if (!m) throw std::runtime_error(m.error().message());
    return std::move(*m);
  }

  std::string fetch(const UpstreamClient& c, const std::string& url) {
    return rt_.run([](const UpstreamClient& c, std::string url) -> asio::awaitable<std::string> {
      auto s = co_await upstream_fetch_bytes(c, url, 1 << 20, net::Clock::now() + 20s);
      co_return s ? "ok " + *s : "error: " + s.error().display() + " | " + s.error().describe();
    }(c, url));
  }

  // The log lines of requests for `uri`.
  std::vector<std::string> log_lines(const std::string& marker) {
    std::vector<std::string> out;
    std::istringstream in(nginx_->access_log());
    std::string line;
    while (std::getline(in, line)) {
      if (line.find(marker) != std::string::npos) out.push_back(line);
    }
    return out;
  }

  static test_support::NginxPeer* nginx_;
  test_support::Runtime rt_;
};

test_support::NginxPeer* TlsUpstreamTest::nginx_ = nullptr;

TEST_F(TlsUpstreamTest, ReadsOverTls13WithTheClientIdentityAndCredentialOnlyOnTheBaseOrigin) {
  auto creds = CredentialManager::fixed(BasicCredential{"reader", "s3cret"});
  auto c = rt_.client(nginx_->url(nginx_->strict(), "/"), creds, material(true));
  EXPECT_EQ(fetch(c, nginx_->url(nginx_->strict(), "/small.txt?q=1")), "ok hello from nginx\n");
  // A hop within the origin keeps identity and credential.
  EXPECT_EQ(fetch(c, nginx_->url(nginx_->strict(), "/same")), "ok hello from nginx\n");
  // A hop to another port with the identity is refused.
  auto cross = fetch(c, nginx_->url(nginx_->strict(), "/cross"));
  EXPECT_TRUE(cross.starts_with("error: upstream client identity cannot follow a cross-origin redirect")) << cross;
  // A URL on another port goes out on the identity-free client, without the credential.
  EXPECT_EQ(fetch(c, nginx_->url(nginx_->open(), "/small.txt?foreign=1")), "ok hello from nginx\n");

  std::string strict_port = std::to_string(nginx_->strict());
  std::string basic = "auth=Basic cmVhZGVyOnMzY3JldA==";
  for (const auto& line : log_lines("/small.txt")) {
    bool on_base = line.starts_with(strict_port + " ");
    EXPECT_EQ(line.find(basic) != std::string::npos, on_base) << line;
    EXPECT_EQ(line.find("dn=CN=didiz-upstream-client") != std::string::npos, on_base) << line;
  }
  EXPECT_EQ(log_lines("/cross").size(), 1u);
}

TEST_F(TlsUpstreamTest, TheCredentialStaysBehindWhenARedirectLeavesForAnotherPort) {
  auto creds = CredentialManager::fixed(BearerCredential{"tok-123"});
  auto c = rt_.client(nginx_->url(nginx_->open(), "/"), creds, material(false));
  EXPECT_EQ(fetch(c, nginx_->url(nginx_->open(), "/to-plain")), "ok hello from nginx\n");
  auto hop = log_lines("/to-plain");
  ASSERT_EQ(hop.size(), 1u);
  EXPECT_NE(hop[0].find("auth=Bearer tok-123"), std::string::npos);
  std::string plain = std::to_string(nginx_->plain()) + " /small.txt";
  bool seen = false;
  for (const auto& line : log_lines(plain)) {
    seen = true;
    EXPECT_NE(line.find("auth=-"), std::string::npos) << line;
  }
  EXPECT_TRUE(seen);
}

TEST_F(TlsUpstreamTest, ReusesPooledConnections) {
  auto c = rt_.client(nginx_->url(nginx_->plain(), "/"), nullptr, material(false));
  for (int i = 0; i < 5; ++i) EXPECT_EQ(fetch(c, nginx_->url(nginx_->plain(), "/small.txt?reuse")), "ok hello from nginx\n");
  std::set<std::string> conns;
  for (const auto& line : log_lines("/small.txt?reuse")) conns.insert(line.substr(line.rfind("conn=")));
  EXPECT_EQ(conns.size(), 1u);
}

TEST_F(TlsUpstreamTest, RefusesTls12ServersAndUnknownAuthorities) {
  auto c = rt_.client(nginx_->url(nginx_->legacy(), "/"), nullptr, material(false));
  auto got = fetch(c, nginx_->url(nginx_->legacy(), "/small.txt"));
  EXPECT_TRUE(got.ends_with("| upstream connection failed")) << got;
  auto untrusting = rt_.client(nginx_->url(nginx_->plain(), "/"));
  got = fetch(untrusting, nginx_->url(nginx_->plain(), "/small.txt"));
  EXPECT_TRUE(got.ends_with("| upstream connection failed")) << got;
}

TEST_F(TlsUpstreamTest, PinsFilesByEntityTagAndReadsRanges) {
  auto c = rt_.client(nginx_->url(nginx_->plain(), "/"), nullptr, material(false));
  std::string url = nginx_->url(nginx_->plain(), "/big.bin");
  auto pin = rt_.run(probe_upstream_ranges(c, url));
  ASSERT_TRUE(pin) << pin.error().display();
  EXPECT_EQ(pin->length, 200000u);
  EXPECT_TRUE(pin->entity_tag.starts_with("\"")) << pin->entity_tag;
  EXPECT_EQ(pin->url, url);
  auto bytes = rt_.run(upstream_range_request(c, *pin, 1000, 1009, 1 << 20, std::nullopt));
  ASSERT_TRUE(bytes) << bytes.error().display();
  std::string expect;
  for (int i = 1000; i < 1010; ++i) expect += static_cast<char>(i % 251);
  EXPECT_EQ(*bytes, expect);
  auto via = rt_.run(range_request(c, *pin, 0, 4, 1 << 20));
  ASSERT_TRUE(via);
  EXPECT_EQ(via->size(), 5u);
  // The representation changes: If-Range no longer matches, nginx answers the
  // whole file, and the read is unavailable without a suppression.
  RangeProbe stale = *pin;
  stale.entity_tag = "\"not-the-tag\"";
  auto changed = rt_.run(upstream_range_request(c, stale, 0, 4, 1 << 20, std::nullopt));
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error().kind(), RangeProbeError::Kind::kUnavailable);
  EXPECT_FALSE(is_range_suppressed(*c.range_suppression, url));
  auto limits = rt_.run(upstream_range_request(c, *pin, 10, 9, 1 << 20, std::nullopt));
  EXPECT_EQ(limits.error().reason(), "start 10 is after end 9");
  limits = rt_.run(upstream_range_request(c, *pin, 0, 199999, 1000, std::nullopt));
  EXPECT_EQ(limits.error().reason(), "requested range of 200000 bytes exceeds the 1000-byte memory limit");
  limits = rt_.run(upstream_range_request(c, *pin, 0, UINT64_MAX, 1000, std::nullopt));
  EXPECT_EQ(limits.error().reason(), "requested range length overflowed");
  auto head = rt_.run(probe_head(c, url));
  ASSERT_TRUE(head);
  EXPECT_FALSE(head->suppressed);
  EXPECT_EQ(head->pin.length, 200000u);
  auto ftp = rt_.run(probe_head(c, "ftp://127.0.0.1/x"));
  ASSERT_FALSE(ftp);
  EXPECT_EQ(ftp.error().upstream_error().kind(), UpstreamError::Kind::kBlockedDestination);
}

TEST(PlainUpstreamWithoutRanges, IsSuppressedAfterAWholeBodyAnswer) {
  test_support::Runtime rt;
  auto dir = std::filesystem::temp_directory_path() / ("didiz-httpserver-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  test_support::write_text(dir / "pkg.whl", std::string(5000, 'w'));
  int port = test_support::free_port();
  didiz::test_support::PeerProcess server({"python3", "-m", "http.server", std::to_string(port), "--bind", "127.0.0.1",
                                      "--directory", dir.string()},
                                     false);
  test_support::wait_for_port(port);
  std::string base = "http://127.0.0.1:" + std::to_string(port) + "/";
  auto c = rt.client(base);
  auto first = rt.run(probe_upstream_ranges(c, base + "pkg.whl"));
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().kind(), RangeProbeError::Kind::kUnavailable);
  EXPECT_TRUE(is_range_suppressed(*c.range_suppression, base + "pkg.whl"));
  auto head = rt.run(probe_head(c, base + "pkg.whl"));
  ASSERT_TRUE(head);
  EXPECT_TRUE(head->suppressed);
  // The whole body streams through the throughput guard.
  auto body = rt.run([](const UpstreamClient& c, std::string url) -> asio::awaitable<std::size_t> {
    auto g = co_await upstream_fetch_stream(c, url);
    if (!g) co_return 0;
    std::size_t n = 0;
    for (;;) {
      auto f = co_await g->next_frame();
      if (!f || !*f) break;
      n += (*f)->size();
    }
    co_return n;
  }(c, base + "pkg.whl"));
  EXPECT_EQ(body, 5000u);
  auto missing = rt.run([](const UpstreamClient& c, std::string url) -> asio::awaitable<std::string> {
    auto g = co_await upstream_fetch_stream(c, url);
    co_return g ? "body" : g.error().describe();
  }(c, base + "missing.whl"));
  EXPECT_EQ(missing, "upstream returned 404 Not Found");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace didiz::upstream
