#include "http/server/listener.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>

#include "core/async/task_tracker.hpp"
#include "http/server/drain.hpp"
#include "http/server/http1_connection.hpp"
#include "log/log.hpp"

namespace didiz::http::server {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
constexpr std::string_view kTarget = "didiz::process";

core::Error os_error(const boost::system::error_code& ec) { return core::Error(ec.message(), "io"); }

bool skippable_accept_error(const boost::system::error_code& ec) {
  return ec == asio::error::connection_aborted || ec == asio::error::connection_reset ||
         ec == asio::error::connection_refused;
}

// Shared by the loop and the shutdown watcher; both touch it on the loop's strand.
struct LoopState {
  LoopState(tcp::acceptor a, const asio::any_io_executor& ex) : acceptor(std::move(a)), pause(ex) {}
  tcp::acceptor acceptor;
  asio::steady_timer pause;
  bool stopped = false;
};

asio::awaitable<void> connection(tcp::socket socket, std::shared_ptr<const core::http::Router> router,
                                 core::http::PeerSocketAddress peer, std::shared_ptr<DrainControl> drain,
                                 Limits limits, core::async::TrackedTask tracked) {
  try {
    co_await serve_http1(std::move(socket), std::string(), std::move(router), peer, std::move(drain), limits);
  } catch (const std::exception& e) {
    DIDIZ_WARN("didiz_http::server", "connection ended by a failure", {"error", std::string_view(e.what())});
  }
  tracked.release();
}

asio::awaitable<void> watch_shutdown(core::async::CancellationToken token, std::shared_ptr<LoopState> state,
                                     std::shared_ptr<DrainControl> drain, asio::any_io_executor loop_executor) {
  co_await token.cancelled();
  drain->stop();
  asio::post(loop_executor, [state] {
    state->stopped = true;
    boost::system::error_code ignored;
    state->acceptor.cancel(ignored);
    state->pause.cancel();
  });
}

}  // namespace

std::string endpoint_text(const tcp::endpoint& endpoint) {
  const auto address = endpoint.address();
  std::string host = address.to_string();
  if (address.is_v6()) host = "[" + host + "]";
  return host + ":" + std::to_string(endpoint.port());
}

core::Result<tcp::acceptor> bind_listener(const asio::any_io_executor& executor, const tcp::endpoint& address,
                                          std::string_view label) {
  const std::string context = "bind " + std::string(label) + " listener on " + endpoint_text(address);
  tcp::acceptor acceptor(executor);
  boost::system::error_code ec;
  acceptor.open(address.protocol(), ec);
  if (!ec) acceptor.bind(address, ec);
  if (!ec) acceptor.listen(kListenBacklog, ec);
  if (ec) return std::unexpected(os_error(ec).context(context));
  acceptor.non_blocking(true, ec);
  if (ec) return std::unexpected(os_error(ec));
  return acceptor;
}

asio::awaitable<core::Status> serve_until_shutdown(tcp::acceptor acceptor,
                                                   std::shared_ptr<const core::http::Router> router,
                                                   core::async::CancellationToken shutdown, ServeOptions options) {
  auto loop_executor = co_await asio::this_coro::executor;
  auto io_executor = acceptor.get_executor();
  auto state = std::make_shared<LoopState>(std::move(acceptor), loop_executor);
  auto drain = std::make_shared<DrainControl>();
  core::async::TaskTracker tracker;
  auto watcher = watch_shutdown(shutdown, state, drain, loop_executor);
  asio::co_spawn(loop_executor, std::move(watcher), asio::detached);

  while (!state->stopped && !shutdown.is_cancelled()) {
    auto strand = asio::make_strand(io_executor);
    auto [ec, socket] = co_await state->acceptor.async_accept(strand, kTuple);
    if (state->stopped || shutdown.is_cancelled()) break;
    if (ec) {
      if (skippable_accept_error(ec)) continue;
      DIDIZ_ERROR(kTarget, "accept failed", {"error", ec.message()});
      state->pause.expires_after(std::chrono::seconds(1));
      auto [pec] = co_await state->pause.async_wait(kTuple);
      (void)pec;
      continue;
    }
    if (options.tcp_nodelay) {
      boost::system::error_code nec;
      socket.set_option(tcp::no_delay(true), nec);
      if (nec) DIDIZ_WARN(kTarget, "failed to set TCP_NODELAY on accepted connection", {"error", nec.message()});
    }
    boost::system::error_code pec;
    const auto remote = socket.remote_endpoint(pec);
    if (pec) continue;  // the peer is already gone
    core::http::PeerSocketAddress peer{remote.address(), remote.port()};
    auto conn = connection(std::move(socket), router, peer, drain, options.limits, tracker.track());
    asio::co_spawn(strand, std::move(conn), asio::detached);
  }
  boost::system::error_code ignored;
  state->acceptor.close(ignored);
  drain->stop();
  tracker.close();
  co_await tracker.wait();
  co_return core::Status();
}

}  // namespace didiz::http::server
