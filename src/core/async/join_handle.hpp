#pragma once
// The handle of a started task: awaiting it gives the task's result or how
// the task failed.
//
// A JoinHandle comes from spawn() (a coroutine on an executor) or from the
// BlockingPool. join() answers the task's value, or a JoinError when the task
// ended by an exception (kFailed, with the exception's text) or was cancelled
// or dropped before it finished (kCancelled). Dropping the handle detaches the
// task: it runs on. A coroutine that stops waiting in join() (it was
// cancelled) leaves the task running and the result in the handle.
// abort() asks a spawned coroutine to stop (terminal cancellation on its
// executor); it does not interrupt blocking-pool work, which always runs to
// its end.
//
// Thread-safety: a handle is owned by one holder; the task completes it from
// any thread.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/system/system_error.hpp>

#include <exception>
#include <expected>
#include <memory>
#include <string>
#include <utility>

#include "core/async/oneshot.hpp"
#include "core/error.hpp"

namespace didiz::core::async {

struct JoinError {
  enum class Kind { kFailed, kCancelled };
  Kind kind = Kind::kCancelled;
  std::string message;

  static JoinError failed(std::string what) { return {Kind::kFailed, "task failed: " + std::move(what)}; }
  static JoinError cancelled() { return {Kind::kCancelled, "task was cancelled before it finished"}; }

  friend bool operator==(const JoinError&, const JoinError&) = default;

  // Kinds "join_failed" and "join_cancelled".
  core::Error to_error() const {
    return core::Error(message, kind == Kind::kFailed ? "join_failed" : "join_cancelled");
  }
};

namespace detail {
// Lets abort() reach a spawned coroutine's cancellation slot on its executor.
class TaskControl;
void abort_task(const std::shared_ptr<TaskControl>& control);
std::shared_ptr<TaskControl> spawn_erased(const boost::asio::any_io_executor& executor,
                                          boost::asio::awaitable<void> body);
}  // namespace detail

template <class T>
class JoinHandle {
 public:
  using Outcome = std::expected<T, JoinError>;

  JoinHandle(oneshot::Receiver<Outcome> result, std::shared_ptr<detail::TaskControl> control)
      : result_(std::move(result)), control_(std::move(control)) {}

  // The task's outcome. Throws boost::system::system_error(operation_aborted)
  // when the awaiting coroutine is cancelled first; the task runs on.
  boost::asio::awaitable<Outcome> join() { return join_on(&result_); }

  void abort() const {
    if (control_) detail::abort_task(control_);
  }

  bool is_finished() const { return result_.is_settled(); }

 private:
  static boost::asio::awaitable<Outcome> join_on(oneshot::Receiver<Outcome>* result) {
    auto got = co_await result->recv();
    if (!got) co_return std::unexpected(JoinError::cancelled());
    co_return std::move(*got);
  }

  oneshot::Receiver<Outcome> result_;
  std::shared_ptr<detail::TaskControl> control_;
};

namespace detail {

// Runs `work` and turns how it ended into the outcome a JoinHandle carries.
template <class T, class Work>
std::expected<T, JoinError> capture_outcome(Work& work) {
  try {
    if constexpr (std::is_void_v<T>) {
      work();
      return {};
    } else {
      return work();
    }
  } catch (const std::exception& e) {
    return std::unexpected(JoinError::failed(e.what()));
  } catch (...) {
    return std::unexpected(JoinError::failed("unknown exception"));
  }
}

template <class T>
boost::asio::awaitable<void> run_spawned(boost::asio::awaitable<T> task,
                                         oneshot::Sender<std::expected<T, JoinError>> result) {
  std::expected<T, JoinError> outcome = std::unexpected(JoinError::cancelled());
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(task);
      outcome = {};
    } else {
      outcome = co_await std::move(task);
    }
  } catch (const boost::system::system_error& e) {
    if (e.code() != boost::asio::error::operation_aborted) outcome = std::unexpected(JoinError::failed(e.what()));
  } catch (const std::exception& e) {
    outcome = std::unexpected(JoinError::failed(e.what()));
  } catch (...) {
    outcome = std::unexpected(JoinError::failed("unknown exception"));
  }
  (void)result.send(std::move(outcome));
}

}  // namespace detail

// Starts `task` on `executor` (use a strand for tasks that may be aborted).
template <class T>
JoinHandle<T> spawn(const boost::asio::any_io_executor& executor, boost::asio::awaitable<T> task) {
  auto [tx, rx] = oneshot::channel<std::expected<T, JoinError>>();
  auto control = detail::spawn_erased(executor, detail::run_spawned<T>(std::move(task), std::move(tx)));
  return JoinHandle<T>(std::move(rx), std::move(control));
}

}  // namespace didiz::core::async
