#pragma once
// A job host over a temporary store, with an io_context run by two threads.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "driver/jobs/job_host.hpp"
#include "storage/meta/temp_dir.hpp"

namespace didiz::driver::jobs::test_support {

class HostFixture {
 public:
  HostFixture() : pool_({.threads = 4, .thread_name = "test-jobs"}), work_(boost::asio::make_work_guard(io)) {
    auto store = storage::meta::MetaStore::open(dir_.db());
    if (!store) throw std::runtime_error(store.error().text());
    host = std::make_shared<JobHost>(*store, pool_, [this] { return now.load(); });
    for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io.run(); });
  }
  ~HostFixture() {
    work_.reset();
    io.stop();
    for (auto& t : threads_) t.join();
  }
  template <class T>
  T run(boost::asio::awaitable<T> body) {
    return boost::asio::co_spawn(io, std::move(body), boost::asio::use_future).get();
  }

  std::atomic<std::int64_t> now{1700000000};
  boost::asio::io_context io;
  std::shared_ptr<JobHost> host;

 private:
  storage::meta::test_support::TempDir dir_;
  core::async::BlockingPool pool_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::vector<std::thread> threads_;
};

}  // namespace didiz::driver::jobs::test_support
