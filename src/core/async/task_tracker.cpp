#include "core/async/task_tracker.hpp"

#include <mutex>
#include <utility>

#include "core/async/cancellation_token.hpp"

namespace didiz::core::async {

namespace detail {
struct TrackerState {
  std::mutex mutex;
  std::size_t count = 0;
  bool closed = false;
  CancellationToken drained;  // fired once closed and empty; never un-fired

  void settle_locked() {
    if (closed && count == 0) drained.cancel();
  }
};
}  // namespace detail

TrackedTask& TrackedTask::operator=(TrackedTask&& other) noexcept {
  if (this != &other) {
    release();
    state_ = std::move(other.state_);
  }
  return *this;
}

void TrackedTask::release() {
  auto state = std::move(state_);
  if (!state) return;
  std::lock_guard lock(state->mutex);
  --state->count;
  state->settle_locked();
}

TaskTracker::TaskTracker() : state_(std::make_shared<detail::TrackerState>()) {}

TrackedTask TaskTracker::track() const {
  std::lock_guard lock(state_->mutex);
  ++state_->count;
  return TrackedTask(state_);
}

void TaskTracker::close() const {
  std::lock_guard lock(state_->mutex);
  state_->closed = true;
  state_->settle_locked();
}

bool TaskTracker::is_closed() const {
  std::lock_guard lock(state_->mutex);
  return state_->closed;
}

std::size_t TaskTracker::len() const {
  std::lock_guard lock(state_->mutex);
  return state_->count;
}

boost::asio::awaitable<void> TaskTracker::wait() const {
  CancellationToken drained = state_->drained;
  co_await drained.cancelled();
}

}  // namespace didiz::core::async
