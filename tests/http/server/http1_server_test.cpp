// The HTTP/1.1 front end and the accept loop against a real socket: streamed
// uploads arrive intact, keep-alive, and the drain at shutdown.

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <span>
#include <filesystem>
#include <future>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/async/cancellation_token.hpp"
#include "core/async/io_thread.hpp"
#include "core/crypto/hasher.hpp"
#include "core/http/router.hpp"
#include "http/server/listener.hpp"
#include "server_fixture.hpp"

namespace didiz::http::server {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using core::http::Request;
using core::http::Response;
using namespace test_fixture;

struct Reply {
  int status = 0;
  std::string head;
  std::string body;
};

// A blocking client on the test thread; reads one response (content-length
// or to the end of the stream).
class Client {
 public:
  explicit Client(const tcp::endpoint& ep) : socket_(io_) {
    socket_.connect(ep);
    // A server that never answers fails the test instead of hanging it.
    timeval tv{10, 0};
    ::setsockopt(socket_.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  void send(std::string_view bytes) { asio::write(socket_, asio::buffer(bytes.data(), bytes.size())); }
  Reply read_reply() {
    Reply r;
    std::size_t n = asio::read_until(socket_, buf_, "\r\n\r\n");
    r.head.assign(asio::buffers_begin(buf_.data()), asio::buffers_begin(buf_.data()) + n);
    buf_.consume(n);
    r.status = std::stoi(r.head.substr(9, 3));
    const auto cl = r.head.find("content-length: ");
    if (cl != std::string::npos) {
      const std::size_t len = std::stoul(r.head.substr(cl + 16));
      if (buf_.size() < len) asio::read(socket_, buf_, asio::transfer_exactly(len - buf_.size()));
      r.body.assign(asio::buffers_begin(buf_.data()), asio::buffers_begin(buf_.data()) + len);
      buf_.consume(len);
    }
    return r;
  }
  // Everything up to the end of the stream.
  std::string read_to_end() {
    boost::system::error_code ec;
    asio::read(socket_, buf_, ec);
    std::string out(asio::buffers_begin(buf_.data()), asio::buffers_end(buf_.data()));
    buf_.consume(out.size());
    return out;
  }
  // True when the server closed the connection (end of stream, not a time-out).
  bool closed_by_server() {
    boost::system::error_code ec;
    char c;
    socket_.read_some(asio::buffer(&c, 1), ec);
    return ec == asio::error::eof || ec == asio::error::connection_reset;
  }

 private:
  asio::io_context io_;
  tcp::socket socket_;
  asio::streambuf buf_;
};

TEST(Http1Server, ChunkedUploadOf8MiBReadSlowlyArrivesIntact) {
  TestRoutes routes;
  Server server(routes.build());
  const std::string data = random_bytes(8 << 20);
  Client client(server.endpoint());
  client.send("POST /hash HTTP/1.1\r\nhost: x\r\ntransfer-encoding: chunked\r\n\r\n");
  std::size_t at = 0, step = 1;
  while (at < data.size()) {
    const std::size_t len = std::min<std::size_t>(data.size() - at, 70000 + (step++ * 131) % 9000);
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", len);
    client.send(size);
    client.send(std::string_view(data).substr(at, len));
    client.send("\r\n");
    at += len;
  }
  client.send("0\r\n\r\n");
  const Reply reply = client.read_reply();
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, std::to_string(data.size()) + " " + sha256_hex(data));
}

TEST(Http1Server, ExpectContinueUploadThenKeepAlive) {
  TestRoutes routes;
  Server server(routes.build());
  const std::string data = random_bytes(300000);
  Client client(server.endpoint());
  client.send("POST /hash HTTP/1.1\r\nhost: x\r\nexpect: 100-continue\r\ncontent-length: " +
              std::to_string(data.size()) + "\r\n\r\n");
  const Reply cont = client.read_reply();
  EXPECT_EQ(cont.status, 100);
  client.send(data);
  const Reply reply = client.read_reply();
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, std::to_string(data.size()) + " " + sha256_hex(data));
  // The same connection serves the next request.
  client.send("GET /hello HTTP/1.1\r\nhost: x\r\n\r\n");
  const Reply hello = client.read_reply();
  EXPECT_EQ(hello.status, 200);
  EXPECT_EQ(hello.body, "hi");
  EXPECT_EQ(hello.head.find("connection: close"), std::string::npos);
}

TEST(Http1Server, FileRangeBySendfileAndChunkedStream) {
  TestRoutes routes;
  const std::string content = random_bytes(300000);
  routes.file_path = (std::filesystem::temp_directory_path() / ("http1-file-" + std::to_string(::getpid()))).string();
  { std::ofstream(routes.file_path, std::ios::binary) << content; }
  Server server(routes.build());
  Client client(server.endpoint());
  client.send("GET /file HTTP/1.1\r\nhost: x\r\n\r\n");
  const Reply file = client.read_reply();
  EXPECT_EQ(file.status, 200);
  EXPECT_EQ(file.body, content.substr(10, 200000));
  // The connection stays usable after a sendfile body.
  client.send("GET /stream HTTP/1.1\r\nhost: x\r\nconnection: close\r\n\r\n");
  const Reply stream = client.read_reply();
  EXPECT_NE(stream.head.find("transfer-encoding: chunked"), std::string::npos);
  const std::string raw = client.read_to_end();
  EXPECT_EQ(raw, "5\r\nalpha\r\n186a0\r\n" + std::string(100000, 'b') + "\r\n5\r\nomega\r\n0\r\n\r\n");
  std::filesystem::remove(routes.file_path);
}

TEST(Http1Server, OversizedHeadAnswers431AndMalformedAnswers400) {
  TestRoutes routes;
  Server server(routes.build());
  {
    Client client(server.endpoint());
    client.send("GET /hello HTTP/1.1\r\nhost: x\r\nx-big: " + std::string(70000, 'a') + "\r\n\r\n");
    EXPECT_EQ(client.read_reply().status, 431);
  }
  {
    Client client(server.endpoint());
    client.send("GET /hello HTTP/1.1\r\nbad header line\r\n\r\n");
    EXPECT_EQ(client.read_reply().status, 400);
  }
}

TEST(Http1Server, ShutdownClosesIdleKeepAliveAndFinishesRequestInProgress) {
  TestRoutes routes;
  Server server(routes.build());
  Client idle(server.endpoint());
  idle.send("GET /hello HTTP/1.1\r\nhost: x\r\n\r\n");
  EXPECT_EQ(idle.read_reply().body, "hi");
  Client busy(server.endpoint());
  busy.send("GET /slow HTTP/1.1\r\nhost: x\r\n\r\n");
  while (!routes.slow_entered) std::this_thread::sleep_for(std::chrono::milliseconds(2));

  server.shutdown();
  // The idle keep-alive connection is closed at once, while the slow request
  // is still being served and holds the drain open.
  EXPECT_TRUE(idle.closed_by_server());
  EXPECT_FALSE(server.drained(std::chrono::seconds(0)));
  // The listening socket is closed: new connections are refused (the close
  // happens on the loop's strand, so look until it has).
  bool refused = false;
  for (int attempt = 0; attempt < 500 && !refused; ++attempt) {
    asio::io_context io;
    tcp::socket s(io);
    boost::system::error_code ec;
    s.connect(server.endpoint(), ec);
    refused = ec == asio::error::connection_refused;
    if (!refused) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_TRUE(refused);
  routes.slow_release = true;
  const Reply reply = busy.read_reply();
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "done");
  EXPECT_NE(reply.head.find("connection: close"), std::string::npos);
  EXPECT_TRUE(busy.closed_by_server());
  EXPECT_TRUE(server.drained(std::chrono::seconds(10)));
}

TEST(Http1Server, BindingAPortInUseFailsWithTheLabelAndAddress) {
  asio::io_context io;
  auto first = bind_listener(io.get_executor(), tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0), "HTTP");
  ASSERT_TRUE(first.has_value());
  const auto port = first->local_endpoint().port();
  auto second = bind_listener(io.get_executor(), tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), "HTTP");
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().message(), "bind HTTP listener on 127.0.0.1:" + std::to_string(port));
  ASSERT_NE(second.error().cause(), nullptr);
  EXPECT_EQ(endpoint_text(tcp::endpoint(asio::ip::make_address("::1"), 4433)), "[::1]:4433");
}

}  // namespace
}  // namespace didiz::http::server
