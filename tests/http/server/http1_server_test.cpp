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

namespace didiz::http::server {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using core::http::Request;
using core::http::Response;

std::string sha256_hex(std::string_view bytes) {
  core::crypto::Hasher h(core::crypto::HashAlgorithm::kSha256);
  h.update(bytes);
  return h.finish_hex();
}

asio::awaitable<void> sleep_for(std::chrono::milliseconds d) {
  asio::steady_timer t(co_await asio::this_coro::executor);
  t.expires_after(d);
  co_await t.async_wait(asio::use_awaitable);
}

// A byte range of a file, read through its descriptor.
class TempFileRange final : public core::http::FileRange {
 public:
  TempFileRange(const std::string& path, std::uint64_t offset, std::uint64_t length)
      : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)), offset_(offset), length_(length) {}
  ~TempFileRange() override { ::close(fd_); }
  int fd() const override { return fd_; }
  std::uint64_t offset() const override { return offset_; }
  std::uint64_t length() const override { return length_; }
  core::Result<std::size_t> read_next(std::span<char>) override {
    return std::unexpected(core::Error("not used over HTTP/1.1"));
  }

 private:
  int fd_;
  std::uint64_t offset_, length_;
};

// Frames of unknown total length.
class Frames final : public core::http::FrameSource {
 public:
  explicit Frames(std::vector<std::string> frames) : frames_(std::move(frames)) {}
  asio::awaitable<core::http::Frame> next() override {
    if (at_ == frames_.size()) co_return std::nullopt;
    co_return core::Result<std::string>(frames_[at_++]);
  }
  core::http::SizeHint size_hint() const override { return {}; }

 private:
  std::vector<std::string> frames_;
  std::size_t at_ = 0;
};

// A test router: /hash reads its body frame by frame (pausing now and then,
// like a slow consumer) and answers "<bytes> <sha256>"; /slow answers once the
// test releases it; /hello answers at once.
struct TestRoutes {
  std::atomic<bool> slow_entered{false};
  std::atomic<bool> slow_release{false};
  std::string file_path;

  std::shared_ptr<const core::http::Router> build() {
    core::http::Router router;
    core::http::MethodRouter hash;
    EXPECT_TRUE(hash.post([](Request req) -> asio::awaitable<Response> {
                      core::crypto::Hasher h(core::crypto::HashAlgorithm::kSha256);
                      std::uint64_t total = 0;
                      int frames = 0;
                      for (;;) {
                        auto frame = co_await req.body.next_frame();
                        if (!frame) break;
                        if (!*frame) co_return Response::text(500, frame->error().message());
                        total += (*frame)->size();
                        h.update(**frame);
                        if (++frames % 16 == 0) co_await sleep_for(std::chrono::milliseconds(2));
                      }
                      co_return Response::text(200, std::to_string(total) + " " + h.finish_hex());
                    }).has_value());
    hash.set_body_limit(core::http::BodyLimit::disabled());
    EXPECT_TRUE(router.route("/hash", std::move(hash)).has_value());
    core::http::MethodRouter slow;
    EXPECT_TRUE(slow.get([this](Request) -> asio::awaitable<Response> {
                      slow_entered = true;
                      while (!slow_release) co_await sleep_for(std::chrono::milliseconds(5));
                      co_return Response::text(200, "done");
                    }).has_value());
    EXPECT_TRUE(router.route("/slow", std::move(slow)).has_value());
    core::http::MethodRouter hello;
    EXPECT_TRUE(hello.get([](Request) -> asio::awaitable<Response> { co_return Response::text(200, "hi"); })
                    .has_value());
    EXPECT_TRUE(router.route("/hello", std::move(hello)).has_value());
    core::http::MethodRouter file;
    EXPECT_TRUE(file.get([this](Request) -> asio::awaitable<Response> {
                      Response r;
                      r.body = core::http::ResponseBody::file(std::make_unique<TempFileRange>(file_path, 10, 200000));
                      co_return r;
                    }).has_value());
    EXPECT_TRUE(router.route("/file", std::move(file)).has_value());
    core::http::MethodRouter stream;
    EXPECT_TRUE(stream.get([](Request) -> asio::awaitable<Response> {
                      Response r;
                      r.body = core::http::ResponseBody::stream(
                          core::http::Body::from_source(std::make_unique<Frames>(std::vector<std::string>{
                              "alpha", std::string(100000, 'b'), "omega"})));
                      co_return r;
                    }).has_value());
    EXPECT_TRUE(router.route("/stream", std::move(stream)).has_value());
    return std::make_shared<const core::http::Router>(std::move(router));
  }
};

class Server {
 public:
  explicit Server(std::shared_ptr<const core::http::Router> router) : guard_(io_.get_executor()) {
    auto acceptor = bind_listener(io_.get_executor(), tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0), "HTTP");
    EXPECT_TRUE(acceptor.has_value());
    endpoint_ = acceptor->local_endpoint();
    auto loop = [](tcp::acceptor a, std::shared_ptr<const core::http::Router> r, core::async::CancellationToken t,
                   std::promise<bool>* done) -> asio::awaitable<void> {
      auto st = co_await serve_until_shutdown(std::move(a), std::move(r), std::move(t), ServeOptions{});
      done->set_value(st.has_value());
    };
    auto task = loop(std::move(*acceptor), std::move(router), token_, &done_);
    asio::co_spawn(asio::make_strand(io_), std::move(task), asio::detached);
    for (int i = 0; i < 2; ++i)
      threads_.emplace_back([this] {
        core::async::IoThreadMark mark;
        io_.run();
      });
    finished_ = done_.get_future();
  }
  ~Server() {
    token_.cancel();
    if (finished_.valid()) finished_.wait();
    guard_.reset();
    io_.stop();
    for (auto& t : threads_) t.join();
  }
  const tcp::endpoint& endpoint() const { return endpoint_; }
  void shutdown() { token_.cancel(); }
  // True once the accept loop has drained (waits up to `limit`).
  bool drained(std::chrono::seconds limit) { return finished_.wait_for(limit) == std::future_status::ready; }

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  core::async::CancellationToken token_;
  std::promise<bool> done_;
  std::future<bool> finished_;
  tcp::endpoint endpoint_;
  std::vector<std::thread> threads_;
};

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

std::string random_bytes(std::size_t n) {
  std::mt19937_64 rng(42);
  std::string out(n, '\0');
  for (auto& c : out) c = static_cast<char>(rng());
  return out;
}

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
