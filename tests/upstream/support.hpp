#pragma once
// Running upstream client coroutines in tests.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <memory>
#include <optional>
#include <thread>

#include "core/async/blocking_pool.hpp"
#include "upstream/client.hpp"

namespace didiz::upstream::test_support {

namespace asio = boost::asio;

// An io_context on two threads and a blocking pool for resolution.
class Runtime {
 public:
  Runtime() : work_(asio::make_work_guard(ctx_)) {
    for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { ctx_.run(); });
    pool_ = std::make_shared<core::async::BlockingPool>(core::async::BlockingPool::Options{4, "test-blocking"});
  }
  ~Runtime() {
    work_.reset();
    for (auto& t : threads_) t.join();
  }

  UpstreamRuntime upstream() {
    return UpstreamRuntime{ctx_.get_executor(), std::make_shared<SystemResolver>(pool_)};
  }

  UpstreamClient client(const std::string& base, std::shared_ptr<CredentialManager> creds = nullptr,
                        const UpstreamTlsMaterial& material = {}, std::vector<std::string> trusted = {},
                        std::optional<std::string> identity_origin = std::nullopt) {
    auto c = build_upstream_client(upstream(), base, std::move(creds), material, identity_origin.value_or(base),
                                   trusted);
    if (!c) throw std::runtime_error(c.error().display());
    return std::move(*c);
  }

  template <class T>
  T run(asio::awaitable<T> aw) {
    return asio::co_spawn(ctx_, std::move(aw), asio::use_future).get();
  }

  asio::io_context& context() { return ctx_; }

 private:
  asio::io_context ctx_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::vector<std::thread> threads_;
  std::shared_ptr<core::async::BlockingPool> pool_;
};

}  // namespace didiz::upstream::test_support
