#pragma once
// A one-shot channel: one sender hands one value to one receiver.
//
// The receiver learns when the sender is dropped without sending (recv()
// answers kClosed); the sender learns when the receiver is gone (send() hands
// the value back, is_closed() answers true). A receiving coroutine that is
// cancelled leaves the value, if it arrives, in the channel for a later recv().
// send() never blocks and may be called from any thread, also from a
// blocking-pool thread.
//
// Thread-safety: each end is owned by one holder; the two ends may be used
// from different threads at once.

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "core/async/detail/wait_queue.hpp"

namespace didiz::core::async::oneshot {

enum class RecvError { kClosed };

namespace detail {
template <class T>
struct State final : async::detail::WaitQueue {
  std::optional<T> value;       // guarded by mutex
  bool sender_done = false;     // sent, or dropped without sending
  bool receiver_gone = false;
};
}  // namespace detail

template <class T>
class Sender {
 public:
  explicit Sender(std::shared_ptr<detail::State<T>> state) : state_(std::move(state)) {}
  Sender(Sender&&) noexcept = default;
  Sender& operator=(Sender&& other) noexcept {
    if (this != &other) {
      finish();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~Sender() { finish(); }

  // Delivers `value`; when the receiver is gone the value comes back as the error.
  std::expected<void, T> send(T value) {
    std::shared_ptr<detail::State<T>> state = std::move(state_);
    if (!state) return std::unexpected<T>(std::move(value));
    std::vector<async::detail::WaiterPtr> woken;
    {
      std::lock_guard lock(state->mutex);
      state->sender_done = true;
      if (state->receiver_gone) return std::unexpected<T>(std::move(value));
      state->value.emplace(std::move(value));
      woken = state->take_all_locked();
    }
    state->wake(std::move(woken));
    return {};
  }

  // True when the receiver is gone, so a send would come back.
  bool is_closed() const {
    if (!state_) return true;
    std::lock_guard lock(state_->mutex);
    return state_->receiver_gone;
  }

 private:
  void finish() {
    std::shared_ptr<detail::State<T>> state = std::move(state_);
    if (!state) return;
    std::vector<async::detail::WaiterPtr> woken;
    {
      std::lock_guard lock(state->mutex);
      state->sender_done = true;
      woken = state->take_all_locked();
    }
    state->wake(std::move(woken));
  }

  std::shared_ptr<detail::State<T>> state_;
};

template <class T>
class Receiver {
 public:
  explicit Receiver(std::shared_ptr<detail::State<T>> state) : state_(std::move(state)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      finish();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~Receiver() { finish(); }

  // Waits for the value, or kClosed once the sender is gone without sending
  // (or the value was already taken). Throws
  // boost::system::system_error(operation_aborted) when the awaiting coroutine
  // is cancelled first.
  boost::asio::awaitable<std::expected<T, RecvError>> recv() { return recv_on(state_); }

  // The value if it has arrived; kClosed if it never will; nullopt otherwise.
  std::optional<std::expected<T, RecvError>> try_recv() {
    std::lock_guard lock(state_->mutex);
    return take_locked(*state_);
  }

  // True once the value has arrived or the sender has gone.
  bool is_settled() const {
    std::lock_guard lock(state_->mutex);
    return state_->sender_done;
  }

 private:
  static std::optional<std::expected<T, RecvError>> take_locked(detail::State<T>& s) {
    if (s.value) {
      std::optional<std::expected<T, RecvError>> out(std::in_place, std::move(*s.value));
      s.value.reset();
      return out;
    }
    if (s.sender_done) return std::expected<T, RecvError>(std::unexpected(RecvError::kClosed));
    return std::nullopt;
  }

  static boost::asio::awaitable<std::expected<T, RecvError>> recv_on(std::shared_ptr<detail::State<T>> state) {
    for (;;) {
      std::optional<std::expected<T, RecvError>> got;
      {
        std::lock_guard lock(state->mutex);
        got = take_locked(*state);
      }
      if (got) co_return std::move(*got);
      co_await state->wait([&state] { return state->value.has_value() || state->sender_done; },
                           /*returnable=*/false);
    }
  }

  void finish() {
    std::shared_ptr<detail::State<T>> state = std::move(state_);
    if (!state) return;
    std::optional<T> dropped;  // destroyed after unlocking: it may release locks of its own
    std::lock_guard lock(state->mutex);
    state->receiver_gone = true;
    dropped.swap(state->value);
  }

  std::shared_ptr<detail::State<T>> state_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> channel() {
  auto state = std::make_shared<detail::State<T>>();
  return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace didiz::core::async::oneshot
