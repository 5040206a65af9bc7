#include "app/serve/signals.hpp"

#include <csignal>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "log/log.hpp"

namespace didiz::app::serve {

core::Result<std::shared_ptr<boost::asio::signal_set>> install_signal_watcher(
    const boost::asio::any_io_executor& executor) {
  auto set = std::make_shared<boost::asio::signal_set>(executor);
  boost::system::error_code ec;
  set->add(SIGINT, ec);
  if (!ec) set->add(SIGTERM, ec);
  if (ec) return std::unexpected(core::Error(ec.message(), "io"));
  return set;
}

boost::asio::awaitable<void> watch_shutdown_signals(std::shared_ptr<boost::asio::signal_set> signals,
                                                    core::async::CancellationToken token) {
  auto [ec, number] = co_await signals->async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
  if (ec) co_return;  // stopped with the run
  token.cancel();
  DIDIZ_INFO("didiz::process", "shutdown signal received", {"signal", number == SIGINT ? "Ctrl-C" : "SIGTERM"});
  // Removing the last registration restores the default disposition.
  boost::system::error_code ignored;
  signals->clear(ignored);
}

}  // namespace didiz::app::serve
