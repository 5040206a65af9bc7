#include "core/async/join_handle.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/dispatch.hpp>

namespace didiz::core::async::detail {

class TaskControl {
 public:
  explicit TaskControl(boost::asio::any_io_executor executor) : executor(std::move(executor)) {}
  boost::asio::any_io_executor executor;
  // Emitted only on `executor`, as Asio requires of cancellation signals.
  boost::asio::cancellation_signal signal;
};

void abort_task(const std::shared_ptr<TaskControl>& control) {
  boost::asio::dispatch(control->executor,
                        [control] { control->signal.emit(boost::asio::cancellation_type::terminal); });
}

std::shared_ptr<TaskControl> spawn_erased(const boost::asio::any_io_executor& executor,
                                          boost::asio::awaitable<void> body) {
  auto control = std::make_shared<TaskControl>(executor);
  // The completion keeps the control (and so the signal its slot lives in)
  // alive until the task has ended.
  boost::asio::co_spawn(executor, std::move(body),
                        boost::asio::bind_cancellation_slot(control->signal.slot(),
                                                            [control](std::exception_ptr) {}));
  return control;
}

}  // namespace didiz::core::async::detail
