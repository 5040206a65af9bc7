#pragma once
// CompletionSet: a handful of coroutines run side by side, their results
// taken in the order they finish.
//
// start() spawns a task (on a strand of the given executor); next() waits for
// any task to finish and answers its id and result. Destroying the set aborts
// the tasks still running, so a caller that is cancelled drops its requests.
//
// Thread-safety: the set is used by one task; the spawned tasks hand their
// results over under a lock.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/strand.hpp>

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "core/async/join_handle.hpp"
#include "core/async/notify.hpp"

namespace didiz::storage::blob::s3 {

template <class R>
class CompletionSet {
 public:
  explicit CompletionSet(boost::asio::any_io_executor executor)
      : executor_(std::move(executor)), state_(std::make_shared<State>()) {}
  CompletionSet(const CompletionSet&) = delete;
  CompletionSet& operator=(const CompletionSet&) = delete;
  ~CompletionSet() {
    for (auto& h : handles_) {
      if (!h.is_finished()) h.abort();
    }
  }

  void start(std::size_t id, boost::asio::awaitable<R> task) {
    ++running_;
    handles_.push_back(core::async::spawn(boost::asio::make_strand(executor_), run(state_, id, std::move(task))));
  }

  std::size_t running() const { return running_; }

  // REQUIRES: running() > 0.
  boost::asio::awaitable<std::pair<std::size_t, R>> next() {
    for (;;) {
      {
        std::lock_guard lock(state_->mutex);
        if (!state_->done.empty()) {
          auto out = std::move(state_->done.front());
          state_->done.pop_front();
          --running_;
          co_return out;
        }
      }
      co_await state_->notify.wait();
    }
  }

 private:
  struct State {
    std::mutex mutex;
    std::deque<std::pair<std::size_t, R>> done;
    core::async::Notify notify;
  };

  static boost::asio::awaitable<void> run(std::shared_ptr<State> state, std::size_t id, boost::asio::awaitable<R> task) {
    R result = co_await std::move(task);
    {
      std::lock_guard lock(state->mutex);
      state->done.emplace_back(id, std::move(result));
    }
    state->notify.notify_one();
  }

  boost::asio::any_io_executor executor_;
  std::shared_ptr<State> state_;
  std::vector<core::async::JoinHandle<void>> handles_;
  std::size_t running_ = 0;
};

}  // namespace didiz::storage::blob::s3
