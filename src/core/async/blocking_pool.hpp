#pragma once
// The pool of threads that runs blocking work (file system, metadata
// transactions, password derivation, scans) away from the I/O threads.
//
// The pool has a fixed number of threads; jobs beyond them queue in arrival
// order. Kinds of work are bounded further by named semaphores that callers
// own ("metadata writes", "blob staging", "password derivation"): run() takes
// a permit of the bound on the asynchronous side first, so a burst of work
// queues as cheap waiting coroutines instead of occupying pool threads. The
// permit then belongs to the job: it is released when the job's function has
// returned, whatever its outcome, even if the coroutine that waited for it was
// cancelled meanwhile. A job once started is never interrupted; a cancelled
// caller only stops waiting for its outcome.
//
// An exception escaping a job becomes JoinError kFailed; a job the pool can
// no longer take (after shutdown) ends as kCancelled without running.
// Destroying the pool finishes every queued and running job, then joins the
// threads; a finishing job wakes its awaiting coroutine through that
// coroutine's executor, so destroy the pool before the executors it serves.
//
// Thread-safety: all methods may be called from any thread.

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "core/async/join_handle.hpp"
#include "core/async/semaphore.hpp"

namespace didiz::core::async {

class BlockingPool {
 public:
  struct Options {
    std::size_t threads = 64;                  // at least 1
    std::string thread_name = "didiz-blocking";  // at most 15 bytes are shown by the OS
  };

  explicit BlockingPool(Options options);
  BlockingPool() : BlockingPool(Options{}) {}
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;
  ~BlockingPool();

  // Queues `work` (a callable without arguments) and answers its handle.
  template <class F>
  JoinHandle<std::invoke_result_t<F&>> spawn(F work) {
    return spawn_holding(SemaphorePermit(), std::move(work));
  }

  // Queues `work`, which owns `permit` until it has returned.
  template <class F>
  JoinHandle<std::invoke_result_t<F&>> spawn_holding(SemaphorePermit permit, F work) {
    using R = std::invoke_result_t<F&>;
    auto [tx, rx] = oneshot::channel<std::expected<R, JoinError>>();
    submit([work = std::move(work), permit = std::move(permit), tx = std::move(tx)]() mutable {
      std::expected<R, JoinError> outcome = detail::capture_outcome<R>(work);
      {
        [[maybe_unused]] F done = std::move(work);  // the job's inputs go before the permit
      }
      permit.release();
      (void)tx.send(std::move(outcome));
    });
    return JoinHandle<R>(std::move(rx), nullptr);
  }

  // Waits for a permit of `bound` (in arrival order; cancellable, taking
  // nothing), runs `work` on the pool holding it, and answers the outcome.
  template <class F>
  boost::asio::awaitable<std::expected<std::invoke_result_t<F&>, JoinError>> run(Semaphore bound, F work) {
    SemaphorePermit permit = co_await bound.acquire();
    auto handle = spawn_holding(std::move(permit), std::move(work));
    co_return co_await handle.join();
  }

  // Stops taking jobs; queued and running jobs still finish. Idempotent.
  void shutdown();

  std::size_t threads() const;

 private:
  class Impl;
  // Takes the job, or destroys it unrun after shutdown.
  void submit(std::move_only_function<void()> job);
  std::unique_ptr<Impl> impl_;
};

}  // namespace didiz::core::async
