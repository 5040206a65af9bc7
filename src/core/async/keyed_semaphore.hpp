#pragma once
// A family of fair semaphores, one per key, each with the same permit count.
//
// The semaphore of a key is created on first use and kept for the life of the
// family: the keys in use (job kinds, scopes) are few, and keeping them means
// a waiter never races the removal of the semaphore it queues on. The map's
// lock is held only to find or create a key's semaphore, never while waiting.
//
// Thread-safety: all methods may be called from any thread.

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/async/semaphore.hpp"

namespace didiz::core::async {

class KeyedSemaphore {
 public:
  // REQUIRES: permits <= kMaxPermits. `name` labels the semaphores it creates.
  KeyedSemaphore(std::string name, std::size_t permits);

  // Waits in arrival order for one permit of `key`'s semaphore. Throws
  // boost::system::system_error(operation_aborted) when the awaiting coroutine
  // is cancelled; it then holds nothing.
  boost::asio::awaitable<SemaphorePermit> acquire(std::string_view key) const;
  // One permit of `key`'s semaphore if it is free; never waits.
  std::optional<SemaphorePermit> try_acquire(std::string_view key) const;
  // Free permits of `key` (the full count for a key not seen yet).
  std::size_t available_permits(std::string_view key) const;
  std::size_t keys() const;

 private:
  Semaphore semaphore_for(std::string_view key) const;

  std::string name_;
  std::size_t permits_;
  mutable std::mutex mutex_;
  mutable std::map<std::string, Semaphore, std::less<>> semaphores_;
};

}  // namespace didiz::core::async
