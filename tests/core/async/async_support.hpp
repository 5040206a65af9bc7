#pragma once
// Small helpers for driving coroutines in the async primitive tests.

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/system/system_error.hpp>

#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace didiz::core::async::test_support {

namespace asio = boost::asio;

// How a spawned coroutine ended.
struct Outcome {
  std::atomic<bool> done{false};
  std::atomic<bool> aborted{false};  // ended by operation_aborted (cancelled)
  std::string error;                 // any other failure's text
};

// A co_spawn completion handler that records the coroutine's end in `out`.
inline auto record(Outcome& out) {
  return [&out](std::exception_ptr e) {
    if (e) {
      try {
        std::rethrow_exception(e);
      } catch (const boost::system::system_error& se) {
        if (se.code() == asio::error::operation_aborted) {
          out.aborted = true;
        } else {
          out.error = se.what();
        }
      } catch (const std::exception& ex) {
        out.error = ex.what();
      }
    }
    out.done = true;
  };
}

// How long a test waits for a state before it gives up: far beyond any
// normal wait, so a slow sanitizer build or a loaded machine never fails a
// test that would pass; only a state that never comes reaches it.
inline constexpr std::chrono::seconds kGiveUp{60};

// Runs ready handlers of a single-threaded context until `pred` holds (true)
// or kGiveUp passes (false). Parked coroutines count as outstanding work, so
// run() would block where these tests want to look at intermediate states.
inline bool poll_until(asio::io_context& ctx, const std::function<bool()>& pred) {
  const auto deadline = std::chrono::steady_clock::now() + kGiveUp;
  while (!pred()) {
    ctx.restart();
    if (ctx.poll() == 0 && !pred()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
  }
  return true;
}

// Waits (on the test thread) until `pred` holds; for states reached by other threads.
inline bool eventually(const std::function<bool()>& pred) {
  const auto deadline = std::chrono::steady_clock::now() + kGiveUp;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
  return true;
}

// An io_context run by several threads for the life of the object.
class ThreadedContext {
 public:
  explicit ThreadedContext(int threads) : guard_(asio::make_work_guard(ctx_)) {
    for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { ctx_.run(); });
  }
  ~ThreadedContext() { join(); }
  // Lets run() return once every coroutine has ended, and joins the threads.
  void join() {
    guard_.reset();
    for (auto& t : threads_) {
      if (t.joinable()) t.join();
    }
  }
  asio::io_context& context() { return ctx_; }

 private:
  asio::io_context ctx_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  std::vector<std::thread> threads_;
};

}  // namespace didiz::core::async::test_support
