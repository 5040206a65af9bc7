#pragma once
// A latest-value channel: one sender publishes values, any number of
// receivers read the newest one and can wait for the next change.
//
// Each receiver remembers the version it has seen. changed() completes at
// once when a newer value exists, otherwise when the next one is sent; it
// answers kClosed once the sender is gone and nothing newer remains. Values
// are replaced, never queued: a slow receiver sees only the latest.
//
// Thread-safety: every operation may be called from any thread; a single
// Receiver object is used by one task at a time (copies are independent).

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <utility>
#include <vector>

#include "core/async/detail/wait_queue.hpp"

namespace didiz::core::async::watch {

enum class RecvError { kClosed };

namespace detail {
template <class T>
struct State final : async::detail::WaitQueue {
  explicit State(T initial) : value(std::move(initial)) {}
  T value;                    // guarded by mutex
  std::uint64_t version = 0;  // bumped by every send
  bool sender_alive = true;
  std::size_t receivers = 0;
};
}  // namespace detail

template <class T>
class Receiver {
 public:
  explicit Receiver(std::shared_ptr<detail::State<T>> state) : state_(std::move(state)) {
    std::lock_guard lock(state_->mutex);
    ++state_->receivers;
    seen_ = state_->version;
  }
  Receiver(const Receiver& other) : state_(other.state_), seen_(other.seen_) {
    std::lock_guard lock(state_->mutex);
    ++state_->receivers;
  }
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() {
    std::lock_guard lock(state_->mutex);
    --state_->receivers;
  }

  // A copy of the newest value; does not mark it seen.
  T borrow() const {
    std::lock_guard lock(state_->mutex);
    return state_->value;
  }
  // A copy of the newest value, marked seen.
  T borrow_and_update() {
    std::lock_guard lock(state_->mutex);
    seen_ = state_->version;
    return state_->value;
  }
  bool has_changed() const {
    std::lock_guard lock(state_->mutex);
    return state_->version != seen_;
  }

  // Waits for a value newer than the last one seen and marks it seen. Throws
  // boost::system::system_error(operation_aborted) when the awaiting coroutine
  // is cancelled first.
  boost::asio::awaitable<std::expected<void, RecvError>> changed() { return changed_on(state_, &seen_); }

 private:
  static boost::asio::awaitable<std::expected<void, RecvError>> changed_on(
      std::shared_ptr<detail::State<T>> state, std::uint64_t* seen) {
    for (;;) {
      {
        std::lock_guard lock(state->mutex);
        if (state->version != *seen) {
          *seen = state->version;
          co_return std::expected<void, RecvError>();
        }
        if (!state->sender_alive) co_return std::unexpected(RecvError::kClosed);
      }
      co_await state->wait([&state, seen] { return state->version != *seen || !state->sender_alive; },
                           /*returnable=*/false);
    }
  }

  std::shared_ptr<detail::State<T>> state_;
  std::uint64_t seen_ = 0;
};

template <class T>
class Sender {
 public:
  explicit Sender(std::shared_ptr<detail::State<T>> state) : state_(std::move(state)) {}
  Sender(Sender&&) noexcept = default;
  Sender& operator=(Sender&&) = delete;
  ~Sender() {
    if (!state_) return;
    std::vector<async::detail::WaiterPtr> woken;
    {
      std::lock_guard lock(state_->mutex);
      state_->sender_alive = false;
      woken = state_->take_all_locked();
    }
    state_->wake(std::move(woken));
  }

  // Replaces the value and wakes every receiver waiting for a change.
  void send(T value) {
    std::vector<async::detail::WaiterPtr> woken;
    T old = std::move(value);
    {
      std::lock_guard lock(state_->mutex);
      std::swap(old, state_->value);
      ++state_->version;
      woken = state_->take_all_locked();
    }
    state_->wake(std::move(woken));
  }

  T borrow() const {
    std::lock_guard lock(state_->mutex);
    return state_->value;
  }
  Receiver<T> subscribe() const { return Receiver<T>(state_); }
  std::size_t receiver_count() const {
    std::lock_guard lock(state_->mutex);
    return state_->receivers;
  }

 private:
  std::shared_ptr<detail::State<T>> state_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> channel(T initial) {
  auto state = std::make_shared<detail::State<T>>(std::move(initial));
  Receiver<T> receiver(state);
  return {Sender<T>(std::move(state)), std::move(receiver)};
}

}  // namespace didiz::core::async::watch
