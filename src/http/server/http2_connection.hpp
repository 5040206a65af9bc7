#pragma once
// Choosing the protocol of a new connection, and serving a connection over
// HTTP/2 (the protocol state itself is Http2Session, http2_session.hpp).
//
// serve_plain_connection: the first bytes decide. A client that opens with
// the HTTP/2 connection preface ("PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n") speaks
// HTTP/2 with prior knowledge; anything else is HTTP/1.1 (serve_http1), which
// is handed the bytes already read. A connection that opens with the
// preface's first line and then something else is a malformed HTTP/2 preface:
// it gets GOAWAY(PROTOCOL_ERROR) and is closed. The first bytes must arrive
// within Limits::head_timeout, and a stopping listener closes a connection
// that is still waiting for them.
//
// serve_tls_connection, once the handshake is done: ALPN "h2" selects HTTP/2
// and "http/1.1" HTTP/1.1; a client that negotiated nothing is served by its
// first bytes as above (HTTP/2 only with prior knowledge).
//
// An HTTP/2 connection lives until the client closes it, the protocol fails,
// or it has been shut down and every stream is done. Draining: a stopping
// listener makes it send GOAWAY, answer the streams already open and refuse
// later ones; a listener that closes everything at once (HTTPS) closes it.
// Time limits: with no request in progress for Limits::keep_alive_idle it
// shuts down the same way; a write that makes no progress, or response bytes
// that wait for the client's flow-control window, for Limits::io_stall end
// it. Once the last frame is out it stops sending and reads until the client
// closes, for at most kH2Linger, so that a client still sending cannot make
// the system reset the connection before the client has read the end.
//
// Thread-safety: run each on the socket's strand.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <chrono>
#include <memory>
#include <string_view>

#include "core/http/request.hpp"
#include "core/http/router.hpp"
#include "http/server/drain.hpp"
#include "http/server/limits.hpp"

namespace didiz::http::server {

inline constexpr std::string_view kH2Preface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
inline constexpr std::chrono::milliseconds kH2Linger{1000};

enum class PrefaceMatch { kNeedMore, kHttp2, kHttp1 };

// How the first bytes of a connection classify: kHttp2 once the preface's
// first line ("PRI * HTTP/2.0\r\n") has arrived whole (the session checks the
// rest), kHttp1 as soon as a byte differs before that, else kNeedMore.
PrefaceMatch match_preface(std::string_view received);

boost::asio::awaitable<void> serve_plain_connection(boost::asio::ip::tcp::socket socket,
                                                    std::shared_ptr<const core::http::Router> router,
                                                    core::http::PeerSocketAddress peer,
                                                    std::shared_ptr<DrainControl> drain, Limits limits);

boost::asio::awaitable<void> serve_tls_connection(boost::beast::ssl_stream<boost::beast::tcp_stream> stream,
                                                  std::shared_ptr<const core::http::Router> router,
                                                  core::http::PeerSocketAddress peer,
                                                  std::shared_ptr<DrainControl> drain, Limits limits);

}  // namespace didiz::http::server
