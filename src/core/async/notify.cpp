#include "core/async/notify.hpp"

#include "core/async/detail/wait_queue.hpp"

namespace didiz::core::async {

namespace detail {

class NotifyState final : public WaitQueue {
 public:
  void notify_one() {
    WaiterPtr next;
    {
      std::lock_guard lock(mutex);
      next = return_grant_locked();
    }
    wake(std::move(next));
  }

  void notify_waiters() {
    std::vector<WaiterPtr> all;
    {
      std::lock_guard lock(mutex);
      all = take_all_locked();
    }
    wake(std::move(all));
  }

  // REQUIRES: mutex held.
  bool take_stored_locked() {
    if (!stored_) return false;
    stored_ = false;
    return true;
  }

 protected:
  WaiterPtr return_grant_locked() override {
    if (WaiterPtr next = take_oldest_locked()) return next;
    stored_ = true;
    return nullptr;
  }

 private:
  bool stored_ = false;
};

}  // namespace detail

Notify::Notify() : state_(std::make_shared<detail::NotifyState>()) {}

void Notify::notify_one() const { state_->notify_one(); }

void Notify::notify_waiters() const { state_->notify_waiters(); }

boost::asio::awaitable<void> Notify::wait() const { return wait_on(state_); }

boost::asio::awaitable<void> Notify::wait_on(std::shared_ptr<detail::NotifyState> state) {
  co_await state->wait([&state] { return state->take_stored_locked(); }, /*returnable=*/true);
}

std::size_t Notify::waiting() const {
  std::lock_guard lock(state_->mutex);
  return state_->waiting_locked();
}

}  // namespace didiz::core::async
