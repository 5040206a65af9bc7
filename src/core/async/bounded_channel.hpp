#pragma once
// A bounded multi-producer channel: many senders queue values, one receiver
// takes them in the order they were accepted.
//
// The channel holds at most `capacity` values. Senders choose how to meet a
// full channel:
//   - try_send() never waits: it answers kFull when the channel holds
//     `capacity` values and kClosed when nobody will ever receive (the
//     receiver is gone or the channel was closed), handing the value back in
//     both cases. It is safe on I/O threads and in coroutines.
//   - send() blocks the calling thread until there is room or the channel
//     closes. Meant for blocking-pool and dedicated threads, never for an I/O
//     thread.
//
// The receiver can wait on a dedicated thread (recv_blocking(), recv_until(),
// recv_for()) or in a coroutine (recv()); try_recv() and try_recv_many() never
// wait. Once every sender is gone or close() was called, the receiver still
// takes whatever is queued and then sees kClosed. When the receiver is
// dropped, the queued values are destroyed and every later send answers
// kClosed.
//
// Thread-safety: sends, close() and the queries may be called on one Sender
// object from many threads at once, and on different copies; copying,
// assigning or destroying a Sender must not race with other uses of that same
// object. The Receiver is used by one thread or task at a time. Wake-ups of a waiting coroutine are posted to its
// own executor; a blocked thread is woken through a condition variable.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "core/async/detail/wait_queue.hpp"
#include "core/async/io_thread.hpp"

namespace didiz::core::async::bounded {

// Why a send was refused.
enum class SendErrorKind {
  kFull,    // the channel holds `capacity` values (try_send only)
  kClosed,  // the receiver is gone or the channel was closed
};

// A refused send: the reason and the value, handed back untouched.
template <class T>
struct SendError {
  SendErrorKind kind;
  T value;
};

// Why a receive answered no value.
enum class RecvError {
  kEmpty,    // try_recv(): nothing queued right now
  kTimeout,  // recv_until()/recv_for(): the time limit passed first
  kClosed,   // nothing queued and nothing will ever come
};

namespace detail {
template <class T>
struct State final : async::detail::WaitQueue {
  explicit State(std::size_t cap) : capacity(cap) {}

  // All fields are guarded by WaitQueue::mutex.
  const std::size_t capacity;
  std::deque<T> queue;
  std::size_t senders = 1;
  bool closed = false;         // close() called: no further sends
  bool receiver_gone = false;  // the Receiver was destroyed
  bool receiver_blocked = false;
  std::size_t blocked_senders = 0;
  std::condition_variable not_empty;  // the receiver's thread waits here
  std::condition_variable not_full;   // blocked senders wait here

  // REQUIRES: mutex held. True when no send can succeed any more.
  bool refuses_locked() const { return closed || receiver_gone; }
  // REQUIRES: mutex held. True when the receiver has nothing more to wait for.
  bool finished_locked() const { return queue.empty() && (closed || senders == 0); }
};
}  // namespace detail

template <class T>
class Receiver;

template <class T>
class Sender {
 public:
  explicit Sender(std::shared_ptr<detail::State<T>> state) : state_(std::move(state)) {}
  Sender(const Sender& other) : state_(other.state_) {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }
  Sender(Sender&&) noexcept = default;
  Sender& operator=(const Sender& other) {
    if (this != &other) *this = Sender(other);
    return *this;
  }
  Sender& operator=(Sender&& other) noexcept {
    if (this != &other) {
      release();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~Sender() { release(); }

  // Queues `value` without waiting. Answers kFull when the channel holds
  // `capacity` values, kClosed when it will never be received; the value comes
  // back inside the error.
  std::expected<void, SendError<T>> try_send(T value) {
    detail::State<T>& s = *state_;
    std::vector<async::detail::WaiterPtr> woken;
    bool wake_thread = false;
    {
      std::lock_guard lock(s.mutex);
      if (s.refuses_locked()) return std::unexpected(SendError<T>{SendErrorKind::kClosed, std::move(value)});
      if (s.queue.size() >= s.capacity) {
        return std::unexpected(SendError<T>{SendErrorKind::kFull, std::move(value)});
      }
      push_locked(s, std::move(value), woken, wake_thread);
    }
    finish_push(s, std::move(woken), wake_thread);
    return {};
  }

  // Queues `value`, blocking the calling thread while the channel is full.
  // Answers the value back when the channel closes (receiver gone or close()
  // called) before there was room. REQUIRES: not called on an I/O thread.
  std::expected<void, T> send(T value) {
    forbid_on_io_thread("a blocking channel send");
    detail::State<T>& s = *state_;
    std::vector<async::detail::WaiterPtr> woken;
    bool wake_thread = false;
    {
      std::unique_lock lock(s.mutex);
      if (!s.refuses_locked() && s.queue.size() >= s.capacity) {
        ++s.blocked_senders;
        s.not_full.wait(lock, [&s] { return s.refuses_locked() || s.queue.size() < s.capacity; });
        --s.blocked_senders;
      }
      if (s.refuses_locked()) return std::unexpected(std::move(value));
      push_locked(s, std::move(value), woken, wake_thread);
    }
    finish_push(s, std::move(woken), wake_thread);
    return {};
  }

  // Closes the channel for everyone: later sends answer kClosed, blocked
  // senders get their values back, and the receiver takes what is queued and
  // then sees kClosed.
  void close() { close_state(*state_); }

  // True when no send can succeed any more.
  bool is_closed() const {
    std::lock_guard lock(state_->mutex);
    return state_->refuses_locked();
  }

  // The number of values queued now (a snapshot).
  std::size_t size() const {
    std::lock_guard lock(state_->mutex);
    return state_->queue.size();
  }
  std::size_t capacity() const { return state_->capacity; }

 private:
  friend class Receiver<T>;

  static void push_locked(detail::State<T>& s, T&& value, std::vector<async::detail::WaiterPtr>& woken,
                          bool& wake_thread) {
    s.queue.push_back(std::move(value));
    if (s.queue.size() == 1) {
      wake_thread = s.receiver_blocked;
      if (s.waiting_locked() > 0) woken = s.take_all_locked();
    }
  }

  static void finish_push(detail::State<T>& s, std::vector<async::detail::WaiterPtr> woken, bool wake_thread) {
    if (wake_thread) s.not_empty.notify_one();
    if (!woken.empty()) s.wake(std::move(woken));
  }

  static void close_state(detail::State<T>& s) {
    std::vector<async::detail::WaiterPtr> woken;
    {
      std::lock_guard lock(s.mutex);
      s.closed = true;
      woken = s.take_all_locked();
    }
    s.not_empty.notify_all();
    s.not_full.notify_all();
    s.wake(std::move(woken));
  }

  void release() {
    std::shared_ptr<detail::State<T>> state = std::move(state_);
    if (!state) return;
    std::vector<async::detail::WaiterPtr> woken;
    bool last = false;
    {
      std::lock_guard lock(state->mutex);
      last = --state->senders == 0;
      if (last) woken = state->take_all_locked();
    }
    if (last) {
      state->not_empty.notify_all();
      state->wake(std::move(woken));
    }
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
      release();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~Receiver() { release(); }

  // The oldest queued value; kEmpty when nothing is queued, kClosed when
  // nothing is queued and nothing will come.
  std::expected<T, RecvError> try_recv() {
    std::lock_guard lock(state_->mutex);
    return take_locked(*state_, RecvError::kEmpty);
  }

  // Moves up to `max` queued values onto the end of `out` under one lock hold
  // and answers how many were moved. Never waits.
  std::size_t try_recv_many(std::vector<T>& out, std::size_t max) {
    detail::State<T>& s = *state_;
    std::size_t moved = 0;
    bool wake_senders = false;
    {
      std::lock_guard lock(s.mutex);
      while (moved < max && !s.queue.empty()) {
        out.push_back(std::move(s.queue.front()));
        s.queue.pop_front();
        ++moved;
      }
      wake_senders = moved > 0 && s.blocked_senders > 0;
    }
    if (wake_senders) s.not_full.notify_all();
    return moved;
  }

  // Blocks the calling thread until a value arrives (the value) or the
  // channel is finished (kClosed). REQUIRES: not called on an I/O thread.
  std::expected<T, RecvError> recv_blocking() {
    detail::State<T>& s = *state_;
    std::unique_lock lock(s.mutex);
    s.receiver_blocked = true;
    s.not_empty.wait(lock, [&s] { return !s.queue.empty() || s.finished_locked(); });
    s.receiver_blocked = false;
    return take_locked(s, RecvError::kClosed, &lock);
  }

  // As recv_blocking(), but answers kTimeout once `deadline` has passed with
  // nothing queued. A value already queued is taken even when the deadline
  // has passed.
  template <class Clock, class Duration>
  std::expected<T, RecvError> recv_until(std::chrono::time_point<Clock, Duration> deadline) {
    detail::State<T>& s = *state_;
    std::unique_lock lock(s.mutex);
    s.receiver_blocked = true;
    bool ready = s.not_empty.wait_until(lock, deadline, [&s] { return !s.queue.empty() || s.finished_locked(); });
    s.receiver_blocked = false;
    if (!ready) return std::unexpected(RecvError::kTimeout);
    return take_locked(s, RecvError::kClosed, &lock);
  }

  template <class Rep, class Period>
  std::expected<T, RecvError> recv_for(std::chrono::duration<Rep, Period> timeout) {
    return recv_until(std::chrono::steady_clock::now() + timeout);
  }

  // Waits in a coroutine for the next value, or kClosed once the channel is
  // finished. Throws boost::system::system_error(operation_aborted) when the
  // awaiting coroutine is cancelled first; nothing is taken then.
  boost::asio::awaitable<std::expected<T, RecvError>> recv() { return recv_on(state_); }

  // Closes the channel for the senders (see Sender::close()); the receiver
  // still takes what is queued.
  void close() { Sender<T>::close_state(*state_); }

  // The number of values queued now (a snapshot).
  std::size_t size() const {
    std::lock_guard lock(state_->mutex);
    return state_->queue.size();
  }

 private:
  // REQUIRES: mutex held (through `lock` when given, which is released before
  // blocked senders are notified).
  static std::expected<T, RecvError> take_locked(detail::State<T>& s, RecvError when_empty,
                                                 std::unique_lock<std::mutex>* lock = nullptr) {
    if (s.queue.empty()) {
      if (s.finished_locked()) return std::unexpected(RecvError::kClosed);
      return std::unexpected(when_empty);
    }
    T value = std::move(s.queue.front());
    s.queue.pop_front();
    if (s.blocked_senders > 0) {
      if (lock) lock->unlock();
      s.not_full.notify_one();
    }
    return value;
  }

  static boost::asio::awaitable<std::expected<T, RecvError>> recv_on(std::shared_ptr<detail::State<T>> state) {
    for (;;) {
      {
        std::unique_lock lock(state->mutex);
        if (!state->queue.empty() || state->finished_locked()) {
          co_return take_locked(*state, RecvError::kClosed, &lock);
        }
      }
      co_await state->wait([&state] { return !state->queue.empty() || state->finished_locked(); },
                           /*returnable=*/false);
    }
  }

  void release() {
    std::shared_ptr<detail::State<T>> state = std::move(state_);
    if (!state) return;
    std::deque<T> dropped;  // destroyed after unlocking: values may hold locks of their own
    {
      std::lock_guard lock(state->mutex);
      state->receiver_gone = true;
      dropped.swap(state->queue);
    }
    state->not_full.notify_all();
  }

  std::shared_ptr<detail::State<T>> state_;
};

// A channel holding at most `capacity` values. REQUIRES: capacity >= 1.
template <class T>
std::pair<Sender<T>, Receiver<T>> channel(std::size_t capacity) {
  auto state = std::make_shared<detail::State<T>>(capacity);
  return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace didiz::core::async::bounded
