#include "http/server/listener.hpp"
// g++ 12 reports Asio's coroutine frame allocator as mismatched; it is not.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <chrono>
#include <functional>

#include "core/async/task_tracker.hpp"
#include "http/server/drain.hpp"
#include "http/server/http1_connection.hpp"
#include "http/server/http2_connection.hpp"
#include "log/log.hpp"

namespace didiz::http::server {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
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

// Serves one accepted connection; the socket runs on its own strand.
using ServeConnection = std::function<asio::awaitable<void>(tcp::socket, core::http::PeerSocketAddress)>;

asio::awaitable<void> connection(tcp::socket socket, core::http::PeerSocketAddress peer,
                                 std::shared_ptr<const ServeConnection> serve_one, core::async::TrackedTask tracked) {
  try {
    co_await (*serve_one)(std::move(socket), peer);
  } catch (const std::exception& e) {
    DIDIZ_WARN("didiz_http::server", "connection ended by a failure", {"error", std::string_view(e.what())});
  }
  tracked.release();
}

asio::awaitable<void> watch_shutdown(core::async::CancellationToken token, std::shared_ptr<LoopState> state,
                                     std::shared_ptr<DrainControl> drain, bool close_at_once,
                                     asio::any_io_executor loop_executor) {
  co_await token.cancelled();
  if (close_at_once)
    drain->close_all();
  else
    drain->stop();
  asio::post(loop_executor, [state] {
    state->stopped = true;
    boost::system::error_code ignored;
    state->acceptor.cancel(ignored);
    state->pause.cancel();
  });
}

// The accept loop shared by both listeners. `close_at_once`: at shutdown every
// open connection is closed (HTTPS) instead of drained.
// The executor each connection's own strand is made over. A listener bound on
// a strand (the serve loop's) would otherwise funnel every connection through
// that one strand, and all requests of the node would run one at a time.
asio::any_io_executor connection_base(const asio::any_io_executor& executor) {
  if (const auto* s = executor.target<asio::strand<asio::io_context::executor_type>>())
    return s->get_inner_executor();
  if (const auto* s = executor.target<asio::strand<asio::any_io_executor>>()) return s->get_inner_executor();
  return executor;
}

asio::awaitable<core::Status> accept_loop(tcp::acceptor acceptor, core::async::CancellationToken shutdown,
                                          bool tcp_nodelay, std::shared_ptr<DrainControl> drain, bool close_at_once,
                                          std::shared_ptr<const ServeConnection> serve_one) {
  auto loop_executor = co_await asio::this_coro::executor;
  auto io_executor = connection_base(acceptor.get_executor());
  auto state = std::make_shared<LoopState>(std::move(acceptor), loop_executor);
  core::async::TaskTracker tracker;
  auto watcher = watch_shutdown(shutdown, state, drain, close_at_once, loop_executor);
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
    if (tcp_nodelay) {
      boost::system::error_code nec;
      socket.set_option(tcp::no_delay(true), nec);
      if (nec)
        DIDIZ_WARN(kTarget, "set TCP_NODELAY",
                   {"error", nec.message() + " (os error " + std::to_string(nec.value()) + ")"});
    }
    boost::system::error_code pec;
    const auto remote = socket.remote_endpoint(pec);
    if (pec) continue;  // the peer is already gone
    core::http::PeerSocketAddress peer{remote.address(), remote.port()};
    auto conn = connection(std::move(socket), peer, serve_one, tracker.track());
    asio::co_spawn(strand, std::move(conn), asio::detached);
  }
  boost::system::error_code ignored;
  state->acceptor.close(ignored);
  if (close_at_once)
    drain->close_all();
  else
    drain->stop();
  tracker.close();
  co_await tracker.wait();
  co_return core::Status();
}

asio::awaitable<void> plain_connection(tcp::socket socket, core::http::PeerSocketAddress peer,
                                       std::shared_ptr<const core::http::Router> router,
                                       std::shared_ptr<DrainControl> drain, Limits limits) {
  co_await serve_plain_connection(std::move(socket), std::move(router), peer, std::move(drain), limits);
}

asio::awaitable<void> tls_connection(tcp::socket socket, core::http::PeerSocketAddress peer,
                                     std::shared_ptr<boost::asio::ssl::context> tls,
                                     std::shared_ptr<const core::http::Router> router,
                                     std::shared_ptr<DrainControl> drain, Limits limits) {
  beast::ssl_stream<beast::tcp_stream> stream(beast::tcp_stream(std::move(socket)), *tls);
  {
    // A shutdown during the handshake closes the socket like any other.
    const auto executor = beast::get_lowest_layer(stream).get_executor();
    auto* tcp = &beast::get_lowest_layer(stream);
    auto alive = std::make_shared<bool>(true);
    std::weak_ptr<bool> weak = alive;
    auto closer = [weak, executor, tcp] {
      asio::post(executor, [weak, tcp] {
        if (weak.lock()) {
          boost::system::error_code ignored;
          tcp->socket().close(ignored);
        }
      });
    };
    const OpenConnection open(*drain, drain->next_id(), std::move(closer));
    beast::get_lowest_layer(stream).expires_after(limits.tls_handshake);
    auto [ec] = co_await stream.async_handshake(asio::ssl::stream_base::server, kTuple);
    // A failed, abandoned or timed-out handshake closes without a word.
    if (ec) co_return;
  }
  beast::get_lowest_layer(stream).expires_never();
  co_await serve_tls_connection(std::move(stream), std::move(router), peer, std::move(drain), limits);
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
  auto drain = std::make_shared<DrainControl>();
  const Limits limits = options.limits;
  auto serve_one = std::make_shared<const ServeConnection>(
      [router, drain, limits](tcp::socket socket, core::http::PeerSocketAddress peer) {
        return plain_connection(std::move(socket), peer, router, drain, limits);
      });
  co_return co_await accept_loop(std::move(acceptor), std::move(shutdown), options.tcp_nodelay, drain, false,
                                 std::move(serve_one));
}

asio::awaitable<core::Status> serve_https(tcp::acceptor acceptor, std::shared_ptr<boost::asio::ssl::context> tls,
                                          std::shared_ptr<const core::http::Router> router,
                                          core::async::CancellationToken shutdown, ServeOptions options) {
  auto drain = std::make_shared<DrainControl>();
  const Limits limits = options.limits;
  auto serve_one = std::make_shared<const ServeConnection>(
      [tls, router, drain, limits](tcp::socket socket, core::http::PeerSocketAddress peer) {
        return tls_connection(std::move(socket), peer, tls, router, drain, limits);
      });
  co_return co_await accept_loop(std::move(acceptor), std::move(shutdown), options.tcp_nodelay, drain, true,
                                 std::move(serve_one));
}

}  // namespace didiz::http::server
