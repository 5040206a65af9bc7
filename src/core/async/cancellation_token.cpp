#include "core/async/cancellation_token.hpp"

#include <atomic>
#include <list>
#include <vector>

#include "core/async/detail/wait_queue.hpp"

namespace didiz::core::async {

namespace detail {

// Lock order: a token never holds its own mutex while taking its parent's or a
// child's; cancellation collects the children under its own mutex and cancels
// them after releasing it.
class TokenState final : public WaitQueue {
 public:
  TokenState() = default;
  ~TokenState() override {
    if (!parent_) return;
    std::lock_guard lock(parent_->mutex);
    if (registered_) parent_->children_.erase(position_);
  }

  static std::shared_ptr<TokenState> make_child(const std::shared_ptr<TokenState>& parent) {
    auto child = std::make_shared<TokenState>();
    child->parent_ = parent;
    bool born_cancelled = false;
    {
      std::lock_guard lock(parent->mutex);
      if (parent->cancelled_.load(std::memory_order_relaxed)) {
        born_cancelled = true;
      } else {
        parent->children_.push_back(child);
        child->position_ = std::prev(parent->children_.end());
        child->registered_ = true;
      }
    }
    if (born_cancelled) child->cancel();
    return child;
  }

  void cancel() {
    std::vector<WaiterPtr> woken;
    std::vector<std::shared_ptr<TokenState>> kids;
    {
      std::lock_guard lock(mutex);
      if (cancelled_.exchange(true, std::memory_order_acq_rel)) return;
      woken = take_all_locked();
      for (auto& weak : children_) {
        if (auto kid = weak.lock()) kids.push_back(std::move(kid));
      }
    }
    wake(std::move(woken));
    for (auto& kid : kids) kid->cancel();
  }

  bool cancelled() const { return cancelled_.load(std::memory_order_acquire); }

 private:
  std::atomic<bool> cancelled_{false};
  std::shared_ptr<TokenState> parent_;
  // Children stay listed (guarded by this token's mutex) until they are
  // destroyed; `registered_` and `position_` are guarded by the parent's mutex.
  std::list<std::weak_ptr<TokenState>> children_;
  std::list<std::weak_ptr<TokenState>>::iterator position_;
  bool registered_ = false;
};

}  // namespace detail

CancellationToken::CancellationToken() : state_(std::make_shared<detail::TokenState>()) {}

void CancellationToken::cancel() const { state_->cancel(); }

bool CancellationToken::is_cancelled() const { return state_->cancelled(); }

CancellationToken CancellationToken::child() const {
  return CancellationToken(detail::TokenState::make_child(state_));
}

boost::asio::awaitable<void> CancellationToken::cancelled() const { return wait_on(state_); }

boost::asio::awaitable<void> CancellationToken::wait_on(std::shared_ptr<detail::TokenState> state) {
  while (!state->cancelled()) {
    co_await state->wait([&state] { return state->cancelled(); }, /*returnable=*/false);
  }
}

}  // namespace didiz::core::async
