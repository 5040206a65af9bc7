#include "core/async/keyed_semaphore.hpp"

#include <utility>


namespace didiz::core::async {

KeyedSemaphore::KeyedSemaphore(std::string name, std::size_t permits) : name_(std::move(name)), permits_(permits) {}

Semaphore KeyedSemaphore::semaphore_for(std::string_view key) const {
  std::lock_guard lock(mutex_);
  auto it = semaphores_.find(key);
  if (it == semaphores_.end()) it = semaphores_.emplace(std::string(key), Semaphore(name_, permits_)).first;
  return it->second;  // a second handle: the wait happens outside the lock
}

boost::asio::awaitable<SemaphorePermit> KeyedSemaphore::acquire(std::string_view key) const {
  Semaphore semaphore = semaphore_for(key);
  co_return co_await semaphore.acquire();
}

std::optional<SemaphorePermit> KeyedSemaphore::try_acquire(std::string_view key) const {
  return semaphore_for(key).try_acquire();
}

std::size_t KeyedSemaphore::available_permits(std::string_view key) const {
  std::lock_guard lock(mutex_);
  auto it = semaphores_.find(key);
  return it == semaphores_.end() ? permits_ : it->second.available_permits();
}

std::size_t KeyedSemaphore::keys() const {
  std::lock_guard lock(mutex_);
  return semaphores_.size();
}

}  // namespace didiz::core::async
