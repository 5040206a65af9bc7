#pragma once
// Counts running tasks so that a shutdown can wait for them.
//
// track() hands out a TrackedTask (RAII: the count drops when it is
// destroyed, wherever that happens). close() marks that no more tasks are
// expected; wait() completes once the tracker is closed and the count is
// zero, at once if that already holds; once it has completed it stays
// complete, so tracking after the tracker drained does not delay later waits.
//
// Thread-safety: TaskTracker is a cheap handle; copies share one tracker and
// may be used from any thread.

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <memory>

namespace didiz::core::async {

namespace detail {
struct TrackerState;
}

class TrackedTask {
 public:
  TrackedTask() = default;
  TrackedTask(TrackedTask&&) noexcept = default;
  TrackedTask& operator=(TrackedTask&& other) noexcept;
  TrackedTask(const TrackedTask&) = delete;
  TrackedTask& operator=(const TrackedTask&) = delete;
  ~TrackedTask() { release(); }
  void release();

 private:
  friend class TaskTracker;
  explicit TrackedTask(std::shared_ptr<detail::TrackerState> state) : state_(std::move(state)) {}
  std::shared_ptr<detail::TrackerState> state_;
};

class TaskTracker {
 public:
  TaskTracker();

  TrackedTask track() const;
  void close() const;
  bool is_closed() const;
  std::size_t len() const;
  // Completes once closed and empty. Throws
  // boost::system::system_error(operation_aborted) when the awaiting coroutine
  // is cancelled first.
  boost::asio::awaitable<void> wait() const;

 private:
  std::shared_ptr<detail::TrackerState> state_;
};

}  // namespace didiz::core::async
