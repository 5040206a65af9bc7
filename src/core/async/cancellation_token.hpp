#pragma once
// A one-way cancellation signal shared by a group of tasks, with children.
//
// A token moves once from live to cancelled. cancel() is idempotent and may be
// called from any thread; any number of coroutines may wait in cancelled().
// A child token is cancelled with its parent (and so with every ancestor) but
// cancelling a child leaves the parent live. A child created from an already
// cancelled token starts cancelled. Dropping a child unregisters it, so a
// long-lived parent does not accumulate the children of finished work.
//
// Thread-safety: CancellationToken is a cheap handle; copies share one state.

#include <boost/asio/awaitable.hpp>

#include <memory>

namespace didiz::core::async {

namespace detail {
class TokenState;
}

class CancellationToken {
 public:
  CancellationToken();  // a new live token without a parent

  void cancel() const;
  bool is_cancelled() const;
  CancellationToken child() const;

  // Completes once the token is cancelled (at once if it already is). Throws
  // boost::system::system_error(operation_aborted) when the awaiting coroutine
  // is cancelled first.
  boost::asio::awaitable<void> cancelled() const;

 private:
  explicit CancellationToken(std::shared_ptr<detail::TokenState> state) : state_(std::move(state)) {}
  static boost::asio::awaitable<void> wait_on(std::shared_ptr<detail::TokenState> state);
  std::shared_ptr<detail::TokenState> state_;
};

}  // namespace didiz::core::async
