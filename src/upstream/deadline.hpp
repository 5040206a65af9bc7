#pragma once
// Racing an upstream operation against a deadline (for .cpp files only: it
// pulls in Asio's awaitable operators).

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <expected>

#include "net/http_engine.hpp"

namespace didiz::upstream::detail {

// The operation's own result, or `on_timeout` when `deadline` passes first
// (the operation is then cancelled with whatever it had in flight).
template <class T, class E>
boost::asio::awaitable<std::expected<T, E>> race_deadline(boost::asio::awaitable<std::expected<T, E>> op,
                                                          net::Clock::time_point deadline, E on_timeout) {
  using namespace boost::asio::experimental::awaitable_operators;
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, deadline);
  auto raced = co_await (std::move(op) || timer.async_wait(boost::asio::use_awaitable));
  if (raced.index() == 1) co_return std::unexpected(std::move(on_timeout));
  co_return std::move(std::get<0>(raced));
}

}  // namespace didiz::upstream::detail
