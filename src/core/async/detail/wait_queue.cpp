#include "core/async/detail/wait_queue.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace asio = boost::asio;

namespace didiz::core::async::detail {

using WakeHandler = asio::any_completion_handler<void(boost::system::error_code)>;

struct Waiter {
  enum class Phase { kQueued, kPosted, kFinished };

  // Built in place: this Asio release's move assignment of
  // any_completion_handler copies into itself and recurses.
  Waiter(WakeHandler h, asio::any_io_executor ex, asio::cancellation_slot s, bool r)
      : handler(std::move(h)), executor(std::move(ex)), slot(s), returnable(r) {}

  WakeHandler handler;
  // The awaiting coroutine's executor, tracking outstanding work: a parked
  // coroutine is pending work, so the executor's run() does not return under it.
  asio::any_io_executor executor;
  asio::cancellation_slot slot;
  bool cancel_installed = false;
  std::list<WaiterPtr>::iterator position;
  // All fields below are guarded by the owning queue's mutex.
  Phase phase = Phase::kQueued;
  bool granted = false;
  bool returnable = false;
  bool cancel_requested = false;
};

struct WaiterAccess {
  static std::list<WaiterPtr>& queue(WaitQueue& q) { return q.queue_; }
  static WaiterPtr return_grant_locked(WaitQueue& q) { return q.return_grant_locked(); }
};

namespace {

// The posted completion of one wait. Runs on the waiter's executor; if it is
// destroyed unrun (its executor shut down), a unit handed to the waiter goes
// back to the owner.
class Delivery {
 public:
  Delivery(WaiterPtr waiter, std::shared_ptr<WaitQueue> owner)
      : waiter_(std::move(waiter)), owner_(std::move(owner)) {}
  Delivery(Delivery&& other) noexcept = default;
  Delivery& operator=(Delivery&&) = delete;
  ~Delivery() {
    if (waiter_) settle(false);
  }

  void operator()() { settle(true); }

 private:
  void settle(bool run) {
    WaiterPtr waiter = std::move(waiter_);
    std::shared_ptr<WaitQueue> owner = std::move(owner_);
    WaiterPtr next;
    bool success = false;
    {
      std::lock_guard lock(owner->mutex);
      waiter->phase = Waiter::Phase::kFinished;
      if (waiter->granted) {
        if (run && !waiter->cancel_requested) {
          success = true;
        } else if (waiter->returnable) {
          // Cancelled at the moment of the hand-off, or never delivered: the
          // unit must not vanish with this waiter.
          next = WaiterAccess::return_grant_locked(*owner);
        }
      }
    }
    owner->wake(std::move(next));
    if (!run) return;
    if (waiter->cancel_installed) waiter->slot.clear();
    WakeHandler handler = std::move(waiter->handler);
    auto executor = std::move(waiter->executor);  // keeps the work counted until the handler ran
    waiter.reset();
    std::move(handler)(success ? boost::system::error_code()
                               : boost::system::error_code(asio::error::operation_aborted));
  }

  WaiterPtr waiter_;
  std::shared_ptr<WaitQueue> owner_;
};

void post_delivery(WaiterPtr waiter, std::shared_ptr<WaitQueue> owner) {
  auto executor = waiter->executor;
  asio::post(executor, Delivery(std::move(waiter), std::move(owner)));
}

// Installed in the waiter's cancellation slot. Holds only weak references, so a
// slot that outlives the wait keeps nothing alive.
struct CancelHandler {
  std::weak_ptr<Waiter> waiter;
  std::weak_ptr<WaitQueue> owner;

  void operator()(asio::cancellation_type_t type) {
    if ((type & (asio::cancellation_type::terminal | asio::cancellation_type::partial |
                 asio::cancellation_type::total)) == asio::cancellation_type::none) {
      return;
    }
    WaiterPtr w = waiter.lock();
    std::shared_ptr<WaitQueue> q = owner.lock();
    if (!w || !q) return;
    bool abandon = false;
    {
      std::lock_guard lock(q->mutex);
      if (w->phase == Waiter::Phase::kQueued) {
        WaiterAccess::queue(*q).erase(w->position);
        w->phase = Waiter::Phase::kPosted;
        abandon = true;
      } else if (w->phase == Waiter::Phase::kPosted) {
        // A hand-off is already on its way; the delivery gives it back.
        w->cancel_requested = true;
      }
    }
    if (abandon) post_delivery(std::move(w), std::move(q));
  }
};

}  // namespace

WaitQueue::~WaitQueue() = default;

asio::awaitable<void> WaitQueue::wait(std::function<bool()> ready, bool returnable) {
  // Keeps the queue alive across the suspension. The initiation below captures
  // only trivially destructible values: with g++ 12, use_awaitable destroys the
  // initiation object twice, which would drop a shared reference it never took.
  std::shared_ptr<WaitQueue> self = shared_from_this();
  WaitQueue* queue = self.get();
  const std::function<bool()>* ready_fn = &ready;
  co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(boost::system::error_code)>(
      [queue, ready_fn, returnable](auto handler) { queue->park(std::move(handler), *ready_fn, returnable); },
      asio::use_awaitable);
}

template <class Handler>
void WaitQueue::park(Handler handler, const std::function<bool()>& ready, bool returnable) {
  asio::any_io_executor executor =
      asio::prefer(asio::get_associated_executor(handler), asio::execution::outstanding_work.tracked);
  asio::cancellation_slot slot = asio::get_associated_cancellation_slot(handler);
  auto w = std::make_shared<Waiter>(WakeHandler(std::move(handler)), std::move(executor), slot, returnable);
  std::unique_lock lock(mutex);
  if (ready()) {
    w->phase = Waiter::Phase::kPosted;
    w->granted = true;
    lock.unlock();
    post_delivery(std::move(w), shared_from_this());
    return;
  }
  queue_.push_back(w);
  w->position = std::prev(queue_.end());
  if (w->slot.is_connected()) {
    w->slot.template emplace<CancelHandler>(CancelHandler{w, weak_from_this()});
    w->cancel_installed = true;
  }
}

WaiterPtr WaitQueue::take_oldest_locked() {
  if (queue_.empty()) return nullptr;
  WaiterPtr w = std::move(queue_.front());
  queue_.pop_front();
  w->phase = Waiter::Phase::kPosted;
  w->granted = true;
  return w;
}

std::vector<WaiterPtr> WaitQueue::take_all_locked() {
  std::vector<WaiterPtr> out;
  out.reserve(queue_.size());
  for (WaiterPtr& w : queue_) {
    w->phase = Waiter::Phase::kPosted;
    w->granted = true;
    w->returnable = false;  // a broadcast hands nothing over
    out.push_back(std::move(w));
  }
  queue_.clear();
  return out;
}

void WaitQueue::wake(WaiterPtr waiter) {
  if (waiter) post_delivery(std::move(waiter), shared_from_this());
}

void WaitQueue::wake(std::vector<WaiterPtr> waiters) {
  for (WaiterPtr& w : waiters) wake(std::move(w));
}

}  // namespace didiz::core::async::detail
