#pragma once
// What the front-end tests share: a router with hashing, slow, file and
// stream routes, and an in-process listener on a loopback port.

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <random>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "core/async/cancellation_token.hpp"
#include "core/async/io_thread.hpp"
#include "core/crypto/hasher.hpp"
#include "core/http/router.hpp"
#include "http/server/listener.hpp"

namespace didiz::http::server::test_fixture {

namespace asio = boost::asio;
using asio::ip::tcp;
using core::http::Request;
using core::http::Response;

inline std::string sha256_hex(std::string_view bytes) {
  core::crypto::Hasher h(core::crypto::HashAlgorithm::kSha256);
  h.update(bytes);
  return h.finish_hex();
}

inline asio::awaitable<void> sleep_for(std::chrono::milliseconds d) {
  asio::steady_timer t(co_await asio::this_coro::executor);
  t.expires_after(d);
  co_await t.async_wait(asio::use_awaitable);
}

// A byte range of a file: its descriptor for sendfile, or pread.
class TempFileRange final : public core::http::FileRange {
 public:
  TempFileRange(const std::string& path, std::uint64_t offset, std::uint64_t length)
      : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)), offset_(offset), length_(length), at_(offset) {}
  ~TempFileRange() override { ::close(fd_); }
  int fd() const override { return fd_; }
  std::uint64_t offset() const override { return offset_; }
  std::uint64_t length() const override { return length_; }
  core::Result<std::size_t> read_next(std::span<char> buf) override {
    const std::uint64_t left = offset_ + length_ - at_;
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), left));
    if (want == 0) return std::size_t{0};
    const ssize_t n = ::pread(fd_, buf.data(), want, static_cast<off_t>(at_));
    if (n < 0) return std::unexpected(core::Error("pread failed"));
    at_ += static_cast<std::uint64_t>(n);
    return static_cast<std::size_t>(n);
  }

 private:
  int fd_;
  std::uint64_t offset_, length_, at_;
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
  std::atomic<int> hello_calls{0};
  std::string file_path;
  std::uint64_t file_offset = 10;
  std::uint64_t file_length = 200000;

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
    EXPECT_TRUE(hello.get([this](Request) -> asio::awaitable<Response> {
                       ++hello_calls;
                       co_return Response::text(200, "hi");
                     }).has_value());
    EXPECT_TRUE(router.route("/hello", std::move(hello)).has_value());
    core::http::MethodRouter file;
    EXPECT_TRUE(file.get([this](Request) -> asio::awaitable<Response> {
                      Response r;
                      r.body = core::http::ResponseBody::file(std::make_unique<TempFileRange>(file_path, file_offset, file_length));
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
  explicit Server(std::shared_ptr<const core::http::Router> router, ServeOptions options = ServeOptions{})
      : guard_(io_.get_executor()) {
    auto acceptor = bind_listener(io_.get_executor(), tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0), "HTTP");
    EXPECT_TRUE(acceptor.has_value());
    endpoint_ = acceptor->local_endpoint();
    auto loop = [](tcp::acceptor a, std::shared_ptr<const core::http::Router> r, core::async::CancellationToken t,
                   ServeOptions o, std::promise<bool>* done) -> asio::awaitable<void> {
      auto st = co_await serve_until_shutdown(std::move(a), std::move(r), std::move(t), o);
      done->set_value(st.has_value());
    };
    auto task = loop(std::move(*acceptor), std::move(router), token_, options, &done_);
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


// curl's standard output (`args` follow "curl --max-time 60").
inline std::string curl(const std::string& args) {
  std::string out;
  FILE* p = ::popen(("curl --max-time 60 " + args).c_str(), "r");
  if (!p) return out;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

inline std::string random_bytes(std::size_t n) {
  std::mt19937_64 rng(42);
  std::string out(n, '\0');
  for (auto& c : out) c = static_cast<char>(rng());
  return out;
}

}  // namespace didiz::http::server::test_fixture
