#pragma once
// The public listener: binding the socket and the accept loop with its
// graceful drain.
//
// bind_listener opens a TCP socket of the address's family, binds it without
// any address-reuse option (a port in use fails instead of being shared),
// listens with a backlog of 128 and switches it to non-blocking mode. Its
// error reads "bind <label> listener on <address>" with the OS error as cause.
//
// serve_until_shutdown accepts connections until `shutdown` is cancelled and
// serves each on its own strand (HTTP/2 when the client opens with its
// preface, else HTTP/1.1; see http2_connection.hpp). Per accepted connection
// it sets TCP_NODELAY when asked (a failure only logs a warning). A connection
// that was refused, reset or aborted before it could be accepted is skipped;
// any other accept failure is logged and accepting pauses for 1 s. On
// shutdown it stops accepting, closes idle keep-alive connections at once,
// lets requests in progress finish (no time limit; an HTTP/2 connection sends
// GOAWAY, answers its open streams and refuses new ones) and completes once
// every connection has closed. It has no failure of its own.
//
// serve_https is the same loop over TLS: each connection first completes its
// handshake within Limits::tls_handshake (a failed, silent or slow handshake
// closes without a response or a log event), then speaks the protocol chosen
// by ALPN (without ALPN, HTTP/2 only with prior knowledge). At shutdown it
// stops accepting and closes every open connection at once, requests in
// progress included, and completes once they are gone.
//
// Thread-safety: run the loop on any executor of the acceptor's io_context;
// the connections run on strands of that context.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <memory>
#include <string>
#include <string_view>

#include "core/async/cancellation_token.hpp"
#include "core/error.hpp"
#include "core/http/router.hpp"
#include "http/server/limits.hpp"

namespace didiz::http::server {

inline constexpr int kListenBacklog = 128;

// "127.0.0.1:4433" or "[::1]:4433".
std::string endpoint_text(const boost::asio::ip::tcp::endpoint& endpoint);

core::Result<boost::asio::ip::tcp::acceptor> bind_listener(const boost::asio::any_io_executor& executor,
                                                           const boost::asio::ip::tcp::endpoint& address,
                                                           std::string_view label);

struct ServeOptions {
  bool tcp_nodelay = true;
  Limits limits;
};

boost::asio::awaitable<core::Status> serve_until_shutdown(boost::asio::ip::tcp::acceptor acceptor,
                                                          std::shared_ptr<const core::http::Router> router,
                                                          core::async::CancellationToken shutdown,
                                                          ServeOptions options);

boost::asio::awaitable<core::Status> serve_https(boost::asio::ip::tcp::acceptor acceptor,
                                                 std::shared_ptr<boost::asio::ssl::context> tls,
                                                 std::shared_ptr<const core::http::Router> router,
                                                 core::async::CancellationToken shutdown, ServeOptions options);

}  // namespace didiz::http::server
