#pragma once
// The public listener in its HTTPS-with-ACME mode.
//
// serve_acme builds everything the mode needs before anything is served: the
// authority and its trust (authority.hpp), the ACME state over the cache
// directory, and the TLS context whose handshakes read the state's
// certificates (tls_acceptor.hpp). It answers the listener run, which does
// nothing until it is first awaited. Then it logs "didiz listening"
// (`indexes`, `domains` as a debug list, `scheme` "https+acme"), starts the
// ACME event task with a cancellation token of its own and serves HTTPS until
// the first of, looked at in this order on every wake-up: the process
// shutdown token is cancelled; the ACME task ends (its result is kept); or
// serving ends by itself. Serving is then stopped at once (open connections
// closed, requests in progress included) and awaited; the task's token is
// cancelled and the task awaited. A task that ended abnormally reads "join
// ACME task". The run's result combines "ACME listener" and "ACME task" as
// the server run combines its parts (results.hpp): one failure unchanged,
// two in one message "ACME listener: …; ACME task: …".
//
// Thread-safety: await the run once, on the listener's io_context.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/acme/authority.hpp"
#include "config/resolve/resolved_config.hpp"
#include "core/async/cancellation_token.hpp"
#include "core/error.hpp"
#include "core/http/router.hpp"

namespace didiz::app::acme {

// `["a", "b"]`.
std::string debug_list(const std::vector<std::string>& names);

using ListenerRun = boost::asio::awaitable<core::Status>;

core::Result<ListenerRun> serve_acme(boost::asio::ip::tcp::acceptor acceptor,
                                     const config::resolve::AcmeSetting& settings,
                                     std::shared_ptr<const core::http::Router> router, std::size_t index_count,
                                     core::async::CancellationToken shutdown, const EnvLookup& env = process_env);

// A run stopped through its token: serving stops at once, the task ends.
using StoppableRun = std::function<boost::asio::awaitable<core::Status>(core::async::CancellationToken stop)>;

// The listener run's body over any serving and task: calls `started`, starts
// `task` with a fresh token and `serve`, waits and stops as described above
// and combines the two results.
boost::asio::awaitable<core::Status> run_listener_with_task(core::async::CancellationToken shutdown,
                                                            StoppableRun serve, StoppableRun task,
                                                            std::function<void()> started);

}  // namespace didiz::app::acme
