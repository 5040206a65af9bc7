#include "core/async/semaphore.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "core/async/detail/wait_queue.hpp"

namespace didiz::core::async {

namespace detail {

// Invariant: `available` is above zero only while nobody is queued. Waiters
// are queued only after failing to take a permit under the mutex, and a
// returned permit goes to the oldest waiter before it is ever counted.
class SemaphoreState final : public WaitQueue {
 public:
  SemaphoreState(std::string name, std::size_t permits) : name_(std::move(name)), available_(permits) {
    if (permits > kMaxPermits) {
      std::fprintf(stderr, "semaphore permits stay within the maximum: %s\n", name_.c_str());
      std::abort();
    }
  }

  bool try_take() {
    std::size_t current = available_.load(std::memory_order_relaxed);
    while (current > 0) {
      if (available_.compare_exchange_weak(current, current - 1, std::memory_order_acquire,
                                           std::memory_order_relaxed)) {
        return true;
      }
    }
    return false;
  }

  void release_one() {
    WaiterPtr next;
    {
      std::lock_guard lock(mutex);
      next = return_grant_locked();
    }
    wake(std::move(next));
  }

  std::size_t available() const { return available_.load(std::memory_order_acquire); }
  const std::string& name() const { return name_; }

 protected:
  WaiterPtr return_grant_locked() override {
    if (WaiterPtr next = take_oldest_locked()) return next;
    available_.fetch_add(1, std::memory_order_release);
    return nullptr;
  }

 private:
  const std::string name_;
  std::atomic<std::size_t> available_;
};

}  // namespace detail

SemaphorePermit& SemaphorePermit::operator=(SemaphorePermit&& other) noexcept {
  if (this != &other) {
    release();
    state_ = std::move(other.state_);
  }
  return *this;
}

void SemaphorePermit::release() {
  if (std::shared_ptr<detail::SemaphoreState> state = std::move(state_)) state->release_one();
}

Semaphore::Semaphore(std::string name, std::size_t permits)
    : state_(std::make_shared<detail::SemaphoreState>(std::move(name), permits)) {}

namespace {

boost::asio::awaitable<void> wait_for_permit(std::shared_ptr<detail::SemaphoreState> state) {
  // A successful wait is a hand-off: the permit is already ours.
  co_await state->wait([&state] { return state->try_take(); }, /*returnable=*/true);
}

}  // namespace

boost::asio::awaitable<SemaphorePermit> Semaphore::acquire() const {
  // The coroutine starts lazily; it gets its own share of the state now, since
  // the handle this was called on may be gone by then.
  return acquire_from(state_);
}

boost::asio::awaitable<SemaphorePermit> Semaphore::acquire_from(
    std::shared_ptr<detail::SemaphoreState> state) {
  if (!state->try_take()) co_await wait_for_permit(state);
  co_return SemaphorePermit(std::move(state));
}

std::optional<SemaphorePermit> Semaphore::try_acquire() const {
  if (!state_->try_take()) return std::nullopt;
  return SemaphorePermit(state_);
}

std::size_t Semaphore::available_permits() const { return state_->available(); }

std::size_t Semaphore::waiting() const {
  std::lock_guard lock(state_->mutex);
  return state_->waiting_locked();
}

const std::string& Semaphore::name() const { return state_->name(); }

}  // namespace didiz::core::async
