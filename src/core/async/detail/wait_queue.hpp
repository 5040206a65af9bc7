#pragma once
// The waiting engine under every asynchronous primitive of this folder.
//
// A WaitQueue parks coroutines in arrival order and wakes them with one of two
// kinds of wake-up:
//   - a hand-off ("returnable"): the waker transfers one unit of something the
//     owner counts (a semaphore permit, a stored notification) to the oldest
//     waiter. If that waiter was cancelled at the moment of the hand-off, or its
//     wake-up is destroyed without running (its executor shut down), the unit
//     comes back to the owner through return_grant_locked(), which passes it on.
//     Nothing handed to a cancelled waiter is ever lost.
//   - a broadcast: every parked waiter is woken and re-checks the owner's state
//     under the mutex; nothing is transferred, so nothing needs returning.
//
// Cancellation follows Asio's per-operation cancellation: a waiter whose
// coroutine is cancelled (any cancellation type: abandoning a wait has no side
// effects) leaves the queue and resumes with `operation_aborted`, having taken
// nothing. Wake-ups always run through the waiter's own executor (posted, never
// inline), so a waker never runs coroutine code under its own locks, and a
// parked waiter counts as outstanding work of its executor, as Asio's own
// operations do.
//
// Thread-safety: all methods may be called from any thread. The `_locked`
// methods require `mutex` held; the owner keeps its own state under the same
// mutex, so the check "can I proceed?" and the parking are one atomic step.

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <vector>

namespace didiz::core::async::detail {

struct Waiter;
using WaiterPtr = std::shared_ptr<Waiter>;

class WaitQueue : public std::enable_shared_from_this<WaitQueue> {
 public:
  WaitQueue() = default;
  WaitQueue(const WaitQueue&) = delete;
  WaitQueue& operator=(const WaitQueue&) = delete;
  virtual ~WaitQueue();

  // Guards the queue and the owner's state.
  mutable std::mutex mutex;

  // Waits until `ready` (called with `mutex` held) answers true, or until this
  // waiter is woken. With `returnable`, a true `ready` means the caller took one
  // unit and a wake-up is a hand-off of one unit; without it a wake-up is only a
  // hint and callers re-check their state in a loop.
  // Throws boost::system::system_error(operation_aborted) when the awaiting
  // coroutine is cancelled before it has been handed anything.
  boost::asio::awaitable<void> wait(std::function<bool()> ready, bool returnable);

  // REQUIRES: mutex held. Removes the oldest waiter and marks it handed one
  // unit; null when nobody waits. Pass the result to wake() after unlocking.
  WaiterPtr take_oldest_locked();
  // REQUIRES: mutex held. Removes every waiter for a broadcast wake-up.
  std::vector<WaiterPtr> take_all_locked();
  // REQUIRES: mutex held.
  std::size_t waiting_locked() const { return queue_.size(); }

  // Posts the wake-up of waiters taken above. Call without holding `mutex`.
  void wake(WaiterPtr waiter);
  void wake(std::vector<WaiterPtr> waiters);

 protected:
  // REQUIRES: mutex held. A hand-off came back unused; the owner passes the
  // unit on and answers the waiter to wake in its stead, if any.
  virtual WaiterPtr return_grant_locked() { return nullptr; }

 private:
  template <class Handler>
  void park(Handler handler, const std::function<bool()>& ready, bool returnable);

  friend struct WaiterAccess;

  std::list<WaiterPtr> queue_;
};

}  // namespace didiz::core::async::detail
