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
// object. The Receiver is used by one thread or task at a time. A send takes
// no lock unless the receiver is waiting for a value (or the channel is full
// and the send blocks). Wake-ups of a waiting coroutine are posted to its own
// executor; a blocked thread is woken through a condition variable.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <condition_variable>
#include <atomic>
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <thread>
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

// The values live in a ring of slots that senders fill without a lock (each
// claims the next position with one compare-and-swap and publishes its slot
// with a sequence number) and the one receiver empties in order. `count`
// holds the values accepted and not yet taken, including ones still being
// written, so it alone decides "full" and tells the receiver whether anything
// is still on its way. The mutex and condition variables serve only the
// waiting paths: a receiver that found nothing, and senders blocked on a full
// channel. Each side announces its wait in an atomic flag before it looks a
// last time, and the other side looks at the flag after its own change, so a
// wake-up cannot be lost.
template <class T>
struct State final : async::detail::WaitQueue {
  struct Slot {
    std::atomic<std::size_t> sequence{0};
    T* value = nullptr;
  };

  explicit State(std::size_t cap) : capacity(cap), mask(ring_size(cap) - 1), slots(new Slot[mask + 1]) {
    for (std::size_t i = 0; i <= mask; ++i) slots[i].sequence.store(i, std::memory_order_relaxed);
  }
  ~State() override {
    for (std::size_t i = 0; i <= mask; ++i) delete slots[i].value;
  }

  static std::size_t ring_size(std::size_t cap) {
    std::size_t n = 1;
    while (n < cap) n <<= 1;
    return n;
  }

  const std::size_t capacity;
  const std::size_t mask;
  const std::unique_ptr<Slot[]> slots;
  alignas(64) std::atomic<std::size_t> head{0};   // next position a sender claims
  alignas(64) std::size_t tail = 0;               // next position the receiver takes (receiver only)
  alignas(64) std::atomic<std::size_t> count{0};  // accepted and not yet taken
  std::atomic<std::size_t> senders{1};
  std::atomic<bool> closed{false};         // close() called: no further sends
  std::atomic<bool> receiver_gone{false};  // the Receiver was destroyed
  std::atomic<bool> receiver_waiting{false};
  std::atomic<std::size_t> blocked_senders{0};
  std::condition_variable not_empty;  // the receiver's thread waits here (with `mutex`)
  std::condition_variable not_full;   // blocked senders wait here (with `mutex`)

  bool refuses() const { return closed.load() || receiver_gone.load(); }
  // Nothing queued or on its way, and nothing more can come.
  bool finished() const { return count.load() == 0 && (closed.load() || senders.load() == 0); }
  bool front_ready() const { return slots[tail & mask].sequence.load() == tail + 1; }

  // Wakes a waiting receiver, thread or coroutine.
  void wake_receiver() {
    std::vector<async::detail::WaiterPtr> woken;
    {
      std::lock_guard lock(mutex);
      woken = take_all_locked();
    }
    not_empty.notify_all();
    wake(std::move(woken));
  }
  void wake_senders() {
    { std::lock_guard lock(mutex); }
    not_full.notify_all();
  }

  enum class Push { kDone, kFull, kClosed };
  // Accepts `value` when there is room and the channel is open; moves from it
  // only then.
  Push try_push(T& value) {
    if (refuses()) return Push::kClosed;
    if (count.fetch_add(1) >= capacity) {
      count.fetch_sub(1);
      return Push::kFull;
    }
    if (refuses()) {
      // Closed meanwhile: take back the place; a receiver may be waiting for
      // the count to reach zero.
      count.fetch_sub(1);
      if (receiver_waiting.load()) wake_receiver();
      return Push::kClosed;
    }
    T* boxed = new T(std::move(value));
    std::size_t pos = head.load(std::memory_order_relaxed);
    for (;;) {
      Slot& slot = slots[pos & mask];
      const std::size_t seq = slot.sequence.load(std::memory_order_acquire);
      if (seq == pos) {
        if (head.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) {
          slot.value = boxed;
          slot.sequence.store(pos + 1);
          break;
        }
      } else {
        // Another sender took this position first (or, never with the count
        // held below the ring size, the receiver has not freed it yet).
        if (seq < pos) std::this_thread::yield();
        pos = head.load(std::memory_order_relaxed);
      }
    }
    if (receiver_waiting.load()) wake_receiver();
    return Push::kDone;
  }

  // The receiver's side: the oldest published value, if any.
  std::optional<T> pop() {
    Slot& slot = slots[tail & mask];
    if (slot.sequence.load() != tail + 1) return std::nullopt;
    T* boxed = slot.value;
    slot.value = nullptr;
    slot.sequence.store(tail + mask + 1, std::memory_order_release);
    ++tail;
    count.fetch_sub(1);
    if (blocked_senders.load() > 0) wake_senders();
    std::optional<T> out(std::in_place, std::move(*boxed));
    delete boxed;
    return out;
  }

  void close() {
    closed.store(true);
    wake_receiver();
    wake_senders();
  }
};
}  // namespace detail

template <class T>
class Receiver;

template <class T>
class Sender {
 public:
  explicit Sender(std::shared_ptr<detail::State<T>> state) : state_(std::move(state)) {}
  Sender(const Sender& other) : state_(other.state_) {
    if (state_) state_->senders.fetch_add(1);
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
    switch (state_->try_push(value)) {
      case detail::State<T>::Push::kDone: return {};
      case detail::State<T>::Push::kFull: return std::unexpected(SendError<T>{SendErrorKind::kFull, std::move(value)});
      case detail::State<T>::Push::kClosed: break;
    }
    return std::unexpected(SendError<T>{SendErrorKind::kClosed, std::move(value)});
  }

  // Queues `value`, blocking the calling thread while the channel is full.
  // Answers the value back when the channel closes (receiver gone or close()
  // called) before there was room. REQUIRES: not called on an I/O thread.
  std::expected<void, T> send(T value) {
    forbid_on_io_thread("a blocking channel send");
    detail::State<T>& s = *state_;
    for (;;) {
      switch (s.try_push(value)) {
        case detail::State<T>::Push::kDone: return {};
        case detail::State<T>::Push::kClosed: return std::unexpected(std::move(value));
        case detail::State<T>::Push::kFull: break;
      }
      std::unique_lock lock(s.mutex);
      s.blocked_senders.fetch_add(1);
      s.not_full.wait(lock, [&s] { return s.refuses() || s.count.load() < s.capacity; });
      s.blocked_senders.fetch_sub(1);
    }
  }

  // Closes the channel for everyone: later sends answer kClosed, blocked
  // senders get their values back, and the receiver takes what is queued and
  // then sees kClosed.
  void close() { state_->close(); }

  // True when no send can succeed any more.
  bool is_closed() const { return state_->refuses(); }

  // The number of values queued now, counting ones being written (a snapshot).
  std::size_t size() const { return state_->count.load(); }
  std::size_t capacity() const { return state_->capacity; }

 private:
  void release() {
    std::shared_ptr<detail::State<T>> state = std::move(state_);
    if (state && state->senders.fetch_sub(1) == 1) state->wake_receiver();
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
    if (auto v = state_->pop()) return std::move(*v);
    return std::unexpected(state_->finished() ? RecvError::kClosed : RecvError::kEmpty);
  }

  // Moves up to `max` queued values onto the end of `out` and answers how
  // many were moved. Never waits.
  std::size_t try_recv_many(std::vector<T>& out, std::size_t max) {
    std::size_t moved = 0;
    while (moved < max) {
      auto v = state_->pop();
      if (!v) break;
      out.push_back(std::move(*v));
      ++moved;
    }
    return moved;
  }

  // Blocks the calling thread until a value arrives (the value) or the
  // channel is finished (kClosed). REQUIRES: not called on an I/O thread.
  std::expected<T, RecvError> recv_blocking() {
    detail::State<T>& s = *state_;
    for (;;) {
      if (auto v = s.pop()) return std::move(*v);
      if (s.finished()) return std::unexpected(RecvError::kClosed);
      std::unique_lock lock(s.mutex);
      s.receiver_waiting.store(true);
      s.not_empty.wait(lock, [&s] { return s.front_ready() || s.finished(); });
      s.receiver_waiting.store(false);
    }
  }

  // As recv_blocking(), but answers kTimeout once `deadline` has passed with
  // nothing queued. A value already queued is taken even when the deadline
  // has passed.
  template <class Clock, class Duration>
  std::expected<T, RecvError> recv_until(std::chrono::time_point<Clock, Duration> deadline) {
    detail::State<T>& s = *state_;
    for (;;) {
      if (auto v = s.pop()) return std::move(*v);
      if (s.finished()) return std::unexpected(RecvError::kClosed);
      std::unique_lock lock(s.mutex);
      s.receiver_waiting.store(true);
      const bool ready = s.not_empty.wait_until(lock, deadline, [&s] { return s.front_ready() || s.finished(); });
      s.receiver_waiting.store(false);
      if (!ready) {
        lock.unlock();
        if (auto v = s.pop()) return std::move(*v);
        return std::unexpected(s.finished() ? RecvError::kClosed : RecvError::kTimeout);
      }
    }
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
  void close() { state_->close(); }

  // The number of values queued now, counting ones being written (a snapshot).
  std::size_t size() const { return state_->count.load(); }

 private:
  static boost::asio::awaitable<std::expected<T, RecvError>> recv_on(std::shared_ptr<detail::State<T>> state) {
    for (;;) {
      if (auto v = state->pop()) co_return std::move(*v);
      if (state->finished()) co_return std::unexpected(RecvError::kClosed);
      state->receiver_waiting.store(true);
      struct Unflag {
        detail::State<T>* s;
        ~Unflag() { s->receiver_waiting.store(false); }
      } unflag{state.get()};
      co_await state->wait([&state] { return state->front_ready() || state->finished(); }, /*returnable=*/false);
    }
  }

  void release() {
    std::shared_ptr<detail::State<T>> state = std::move(state_);
    if (!state) return;
    state->receiver_gone.store(true);
    while (state->pop()) {
    }
    state->wake_senders();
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
