#pragma once
// A fair counting semaphore for coroutines, its owned permits, and the
// one-permit asynchronous mutex built on it.
//
// Waiters are served strictly in arrival order: a released permit is handed
// directly to the oldest waiter, so neither a later acquire() nor try_acquire()
// can overtake a queued waiter. A permit is an RAII object that owns a share of
// the semaphore: it can be moved into another task or onto a blocking-pool
// thread and returns its permit when destroyed, wherever that happens.
//
// Cancellation: a coroutine cancelled while it waits leaves the queue holding
// nothing. If a permit was handed to it at the very moment of cancellation, the
// permit goes on to the next waiter (or back to the count); it is never lost.
// A coroutine whose wait may be cancelled from elsewhere should run on a strand,
// as Asio requires for every cancellable operation.
//
// Thread-safety: Semaphore is a cheap handle; copies share one semaphore and
// may be used from any thread. try_acquire() is a lock-free compare-and-swap.
// A SemaphorePermit is owned by one holder at a time.

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace didiz::core::async {

namespace detail {
class SemaphoreState;
}

// The largest number of permits a semaphore can hold.
inline constexpr std::size_t kMaxPermits = (std::size_t{1} << 61) - 1;

class SemaphorePermit {
 public:
  SemaphorePermit() = default;  // holds nothing
  SemaphorePermit(SemaphorePermit&& other) noexcept = default;
  SemaphorePermit& operator=(SemaphorePermit&& other) noexcept;
  SemaphorePermit(const SemaphorePermit&) = delete;
  SemaphorePermit& operator=(const SemaphorePermit&) = delete;
  ~SemaphorePermit() { release(); }

  // Returns the permit now; afterwards this object holds nothing. Idempotent.
  void release();
  bool held() const { return state_ != nullptr; }
  explicit operator bool() const { return held(); }

 private:
  friend class Semaphore;
  explicit SemaphorePermit(std::shared_ptr<detail::SemaphoreState> state) : state_(std::move(state)) {}
  std::shared_ptr<detail::SemaphoreState> state_;
};

class Semaphore {
 public:
  // A semaphore holding `permits` permits (REQUIRES: permits <= kMaxPermits).
  // `name` labels it in invariant texts and diagnostics ("blob staging").
  Semaphore(std::string name, std::size_t permits);

  // Waits for one permit in arrival order. Throws
  // boost::system::system_error(operation_aborted) when the awaiting coroutine
  // is cancelled; it then holds nothing.
  boost::asio::awaitable<SemaphorePermit> acquire() const;
  // One permit if one is free and nobody is queued; never waits.
  std::optional<SemaphorePermit> try_acquire() const;

  std::size_t available_permits() const;
  // Coroutines queued for a permit.
  std::size_t waiting() const;
  const std::string& name() const;

 private:
  static boost::asio::awaitable<SemaphorePermit> acquire_from(
      std::shared_ptr<detail::SemaphoreState> state);

  std::shared_ptr<detail::SemaphoreState> state_;
};

// An asynchronous mutual-exclusion lock served in arrival order: a semaphore
// with one permit. The guard is the permit; destroying it unlocks.
class AsyncMutex {
 public:
  explicit AsyncMutex(std::string name) : semaphore_(std::move(name), 1) {}

  boost::asio::awaitable<SemaphorePermit> lock() const { return semaphore_.acquire(); }
  // The guard if the lock is free and nobody waits for it; never waits.
  std::optional<SemaphorePermit> try_lock() const { return semaphore_.try_acquire(); }
  bool locked() const { return semaphore_.available_permits() == 0; }
  std::size_t waiting() const { return semaphore_.waiting(); }

 private:
  Semaphore semaphore_;
};

}  // namespace didiz::core::async
