// The HTTPS listener against a real TLS client: requests over the record
// layer, a file range (which must go through read_next, not sendfile), the
// handshake limit, ALPN choosing HTTP/2 or HTTP/1.1 and the close-at-once
// shutdown.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <openssl/ssl.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "core/async/cancellation_token.hpp"
#include "core/async/io_thread.hpp"
#include "core/http/router.hpp"
#include "http/server/http2_connection.hpp"
#include "http/server/listener.hpp"
#include "http/server/tls_config.hpp"
#include "server_fixture.hpp"

namespace didiz::http::server {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using asio::ip::tcp;
using core::http::Request;
using core::http::Response;
using namespace test_fixture;

class HttpsServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("https-server-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    const std::string cmd = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 "
                            "-subj /CN=localhost -keyout " + (dir_ / "key.pem").string() + " -out " +
                            (dir_ / "cert.pem").string() + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  void TearDown() override {
    stop();
    fs::remove_all(dir_);
  }

  void start(std::shared_ptr<const core::http::Router> router, std::vector<std::string> alpn,
             std::chrono::milliseconds handshake = std::chrono::seconds(10)) {
    auto tls = load_tls_config(dir_ / "cert.pem", dir_ / "key.pem", std::move(alpn));
    ASSERT_TRUE(tls.has_value());
    auto acceptor = bind_listener(io_.get_executor(), tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0), "HTTPS");
    ASSERT_TRUE(acceptor.has_value());
    endpoint_ = acceptor->local_endpoint();
    ServeOptions options;
    options.limits.tls_handshake = handshake;
    auto loop = [](tcp::acceptor a, std::shared_ptr<asio::ssl::context> t, std::shared_ptr<const core::http::Router> r,
                   core::async::CancellationToken token, ServeOptions o,
                   std::promise<bool>* done) -> asio::awaitable<void> {
      auto st = co_await serve_https(std::move(a), std::move(t), std::move(r), std::move(token), o);
      done->set_value(st.has_value());
    };
    auto task = loop(std::move(*acceptor), std::move(*tls), std::move(router), token_, options, &done_);
    asio::co_spawn(asio::make_strand(io_), std::move(task), asio::detached);
    for (int i = 0; i < 2; ++i)
      threads_.emplace_back([this] {
        core::async::IoThreadMark mark;
        io_.run();
      });
    finished_ = done_.get_future();
  }
  void stop() {
    token_.cancel();
    if (finished_.valid()) finished_.wait();
    guard_.reset();
    io_.stop();
    for (auto& t : threads_) t.join();
    threads_.clear();
  }
  bool drained(std::chrono::seconds limit) { return finished_.wait_for(limit) == std::future_status::ready; }

  fs::path dir_;
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_{io_.get_executor()};
  core::async::CancellationToken token_;
  std::promise<bool> done_;
  std::future<bool> finished_;
  tcp::endpoint endpoint_;
  std::vector<std::thread> threads_;
};

// A blocking TLS client on the test thread.
class TlsClient {
 public:
  TlsClient(const tcp::endpoint& ep, std::vector<std::string> alpn) : ctx_(asio::ssl::context::tls_client), s_(io_, ctx_) {
    s_.lowest_layer().connect(ep);
    timeval tv{10, 0};
    ::setsockopt(s_.lowest_layer().native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string wire;
    for (const auto& p : alpn) {
      wire.push_back(static_cast<char>(p.size()));
      wire += p;
    }
    if (!wire.empty())
      SSL_set_alpn_protos(s_.native_handle(), reinterpret_cast<const unsigned char*>(wire.data()),
                          static_cast<unsigned>(wire.size()));
    s_.handshake(asio::ssl::stream_base::client);
  }
  std::string alpn() {
    const unsigned char* data = nullptr;
    unsigned len = 0;
    SSL_get0_alpn_selected(s_.native_handle(), &data, &len);
    return std::string(reinterpret_cast<const char*>(data), len);
  }
  void send(std::string_view bytes) { asio::write(s_, asio::buffer(bytes.data(), bytes.size())); }
  std::string read_exactly(std::size_t n) {
    if (buf_.size() < n) asio::read(s_, buf_, asio::transfer_exactly(n - buf_.size()));
    std::string out(asio::buffers_begin(buf_.data()), asio::buffers_begin(buf_.data()) + n);
    buf_.consume(n);
    return out;
  }
  // One response with a content-length: status and body.
  std::pair<int, std::string> read_reply() {
    const std::size_t n = asio::read_until(s_, buf_, "\r\n\r\n");
    std::string head(asio::buffers_begin(buf_.data()), asio::buffers_begin(buf_.data()) + n);
    buf_.consume(n);
    const auto cl = head.find("content-length: ");
    if (cl == std::string::npos) return {std::stoi(head.substr(9, 3)), ""};
    const std::size_t len = std::stoul(head.substr(cl + 16));
    if (buf_.size() < len) asio::read(s_, buf_, asio::transfer_exactly(len - buf_.size()));
    std::string body(asio::buffers_begin(buf_.data()), asio::buffers_begin(buf_.data()) + len);
    buf_.consume(len);
    return {std::stoi(head.substr(9, 3)), body};
  }
  // True when the server ended the connection (not a time-out).
  bool closed_by_server() {
    boost::system::error_code ec;
    char c;
    s_.read_some(asio::buffer(&c, 1), ec);
    return ec && ec != asio::error::would_block && ec != asio::error::try_again;
  }

 private:
  asio::io_context io_;
  asio::ssl::context ctx_;
  asio::ssl::stream<tcp::socket> s_;
  asio::streambuf buf_;
};

TEST_F(HttpsServerTest, ServesKeepAliveRequestsAndAFileRangeThroughTheRecordLayer) {
  TestRoutes routes;
  const std::string content = random_bytes(300000);
  routes.file_path = (dir_ / "blob").string();
  { std::ofstream(routes.file_path, std::ios::binary) << content; }
  start(routes.build(), {"http/1.1"});
  TlsClient client(endpoint_, {"http/1.1"});
  EXPECT_EQ(client.alpn(), "http/1.1");
  client.send("GET /hello HTTP/1.1\r\nhost: x\r\n\r\n");
  EXPECT_EQ(client.read_reply(), std::make_pair(200, std::string("hi")));
  client.send("GET /file HTTP/1.1\r\nhost: x\r\n\r\n");
  const auto file = client.read_reply();
  EXPECT_EQ(file.first, 200);
  EXPECT_EQ(file.second, content.substr(10, 200000));
  // Still usable after the file body.
  client.send("GET /hello HTTP/1.1\r\nhost: x\r\n\r\n");
  EXPECT_EQ(client.read_reply().second, "hi");
}

TEST_F(HttpsServerTest, SilentClientIsDisconnectedAfterTheHandshakeLimit) {
  TestRoutes routes;
  start(routes.build(), {"http/1.1"}, std::chrono::milliseconds(300));
  asio::io_context io;
  tcp::socket raw(io);
  raw.connect(endpoint_);
  timeval tv{10, 0};
  ::setsockopt(raw.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  const auto began = std::chrono::steady_clock::now();
  char c;
  boost::system::error_code ec;
  const std::size_t n = raw.read_some(asio::buffer(&c, 1), ec);
  EXPECT_EQ(n, 0u);
  // Ended by the server (end of stream), not by the client's own 10 s limit.
  EXPECT_TRUE(ec == asio::error::eof || ec == asio::error::connection_reset) << ec.message();
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(9));
}

TEST_F(HttpsServerTest, ShutdownClosesBusyAndIdleConnectionsAtOnce) {
  TestRoutes routes;
  start(routes.build(), {"http/1.1"});
  TlsClient idle(endpoint_, {"http/1.1"});
  idle.send("GET /hello HTTP/1.1\r\nhost: x\r\n\r\n");
  EXPECT_EQ(idle.read_reply().second, "hi");
  TlsClient busy(endpoint_, {"http/1.1"});
  busy.send("GET /slow HTTP/1.1\r\nhost: x\r\n\r\n");
  while (!routes.slow_entered) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  token_.cancel();
  EXPECT_TRUE(idle.closed_by_server());
  // The request in progress is not waited for: its connection is gone before
  // the handler is released.
  EXPECT_TRUE(busy.closed_by_server());
  routes.slow_release = true;
  EXPECT_TRUE(drained(std::chrono::seconds(10)));
}

TEST_F(HttpsServerTest, AlpnChoosesHttp2WhenOfferedAndCurlIsServedBoth) {
  TestRoutes routes;
  const std::string content = random_bytes(700000);
  routes.file_path = (dir_ / "blob").string();
  { std::ofstream(routes.file_path, std::ios::binary) << content; }
  start(routes.build(), kAlpnProtocols);
  TlsClient both(endpoint_, {"h2", "http/1.1"});
  EXPECT_EQ(both.alpn(), "h2");
  TlsClient only(endpoint_, {"http/1.1"});
  EXPECT_EQ(only.alpn(), "http/1.1");
  only.send("GET /hello HTTP/1.1\r\nhost: x\r\n\r\n");
  EXPECT_EQ(only.read_reply().second, "hi");
  const std::string url = "https://127.0.0.1:" + std::to_string(endpoint_.port());
  EXPECT_EQ(curl("-sk -w '|%{http_version}' " + url + "/hello"), "hi|2");
  EXPECT_EQ(curl("-sk --http1.1 -w '|%{http_version}' " + url + "/hello"), "hi|1.1");
  // A file range over HTTP/2 passes through the record layer whole.
  EXPECT_EQ(curl("-sk -w '%{http_version}' -o " + (dir_ / "got").string() + " " + url + "/file"), "2");
  std::ifstream got(dir_ / "got", std::ios::binary);
  EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(got), {}) == content.substr(10, 200000));
}

TEST_F(HttpsServerTest, ClientWithoutAlpnMaySpeakHttp2WithPriorKnowledge) {
  TestRoutes routes;
  start(routes.build(), kAlpnProtocols);
  TlsClient none(endpoint_, {});
  EXPECT_EQ(none.alpn(), "");
  // The preface and an empty SETTINGS frame; the server answers with its own
  // SETTINGS frame (type 4) first.
  none.send(std::string(kH2Preface) + std::string("\0\0\0\4\0\0\0\0\0", 9));
  EXPECT_EQ(none.read_exactly(9).substr(3, 1), std::string(1, '\4'));
}

}  // namespace
}  // namespace didiz::http::server
