#pragma once
// The shutdown signal watcher of a serve run.
//
// watch_shutdown_signals waits for the first SIGINT or SIGTERM, cancels the
// process shutdown token, logs INFO "shutdown signal received" with `signal`
// "Ctrl-C" (SIGINT) or "SIGTERM", and gives both signals back their default
// disposition, so a second signal ends the process at once. SIGTERM is
// watched too because a service manager stops the server with it; without
// the watcher it would end the process without drain or ordered shutdown.
//
// Install it (install_signal_watcher) before anything else of the run; the
// signal_set must outlive the watcher coroutine. Aborting the watcher
// releases the signals without cancelling the token.
//
// Thread-safety: the signal_set belongs to the watcher's executor.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/signal_set.hpp>
#include <memory>

#include "core/async/cancellation_token.hpp"
#include "core/error.hpp"

namespace didiz::app::serve {

// Registers SIGINT and SIGTERM; fails with the OS error.
core::Result<std::shared_ptr<boost::asio::signal_set>> install_signal_watcher(
    const boost::asio::any_io_executor& executor);

boost::asio::awaitable<void> watch_shutdown_signals(std::shared_ptr<boost::asio::signal_set> signals,
                                                    core::async::CancellationToken token);

}  // namespace didiz::app::serve
