#pragma once
// A wake-up signal between tasks that stores at most one notification.
//
// notify_one() wakes the oldest waiting coroutine, or, when none waits, stores
// one notification that the next wait() consumes at once; notifying again while
// one is stored changes nothing. notify_waiters() wakes every coroutine waiting
// at that moment and stores nothing. A waiter cancelled at the moment a
// notify_one() reached it passes that notification on, so it is never lost.
//
// Thread-safety: Notify is a cheap handle; copies share one signal and may be
// used from any thread.

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <memory>

namespace didiz::core::async {

namespace detail {
class NotifyState;
}

class Notify {
 public:
  Notify();

  void notify_one() const;
  void notify_waiters() const;

  // Completes when notified. Throws boost::system::system_error
  // (operation_aborted) when the awaiting coroutine is cancelled first.
  boost::asio::awaitable<void> wait() const;

  std::size_t waiting() const;

 private:
  static boost::asio::awaitable<void> wait_on(std::shared_ptr<detail::NotifyState> state);
  std::shared_ptr<detail::NotifyState> state_;
};

}  // namespace didiz::core::async
