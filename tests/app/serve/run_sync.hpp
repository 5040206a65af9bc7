#pragma once
// Runs one awaitable to its end on a private io_context on the calling thread.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <future>

namespace didiz::app::serve::test_support {

template <class T>
T run_sync(boost::asio::awaitable<T> work) {
  boost::asio::io_context io;
  std::promise<T> p;
  auto f = p.get_future();
  auto body = [](boost::asio::awaitable<T> w, std::promise<T>* out) -> boost::asio::awaitable<void> {
    out->set_value(co_await std::move(w));
  };
  auto task = body(std::move(work), &p);
  boost::asio::co_spawn(io, std::move(task), boost::asio::detached);
  io.run();
  return f.get();
}

}  // namespace didiz::app::serve::test_support
