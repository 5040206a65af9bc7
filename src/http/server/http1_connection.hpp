#pragma once
// serve_http1: one HTTP/1.1 connection, from the first request head to the
// close, feeding every request to one router.
//
// The request body reaches the handler as a stream of frames read from the
// socket as the handler asks for them (no body limit here: handlers bound
// what they accept), with "100 Continue" sent before the first read when the
// client expects it. Responses go out as bytes with a content-length, as a
// chunk stream (chunked encoding unless the length is known) or, for a file
// range, by sendfile(2) from the file to the socket. A handler that leaves
// part of the body unread gets up to Limits::discard_limit bytes discarded
// after its response; past that the connection closes.
//
// Draining: while waiting for a head the connection is registered idle with
// `drain`, and a stopping listener closes it at once; a request in progress
// completes and the connection then closes.
//
// serve_http1_tls is the same over a TLS stream whose handshake is done; file
// ranges then pass through the record layer (read_next) instead of sendfile.
// `prefix` holds decrypted bytes already read (the protocol sniff).
//
// Thread-safety: run the coroutine on the socket's strand; the body stream
// must be read by one coroutine at a time and not after the response.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <memory>
#include <string>

#include "core/http/request.hpp"
#include "core/http/router.hpp"
#include "http/server/drain.hpp"
#include "http/server/limits.hpp"

namespace didiz::http::server {

// `prefix`: bytes already read from the socket (the protocol sniff).
boost::asio::awaitable<void> serve_http1(boost::asio::ip::tcp::socket socket, std::string prefix,
                                         std::shared_ptr<const core::http::Router> router,
                                         core::http::PeerSocketAddress peer, std::shared_ptr<DrainControl> drain,
                                         Limits limits);

boost::asio::awaitable<void> serve_http1_tls(boost::beast::ssl_stream<boost::beast::tcp_stream> stream,
                                             std::shared_ptr<const core::http::Router> router,
                                             core::http::PeerSocketAddress peer,
                                             std::shared_ptr<DrainControl> drain, Limits limits,
                                             std::string prefix = std::string());

}  // namespace didiz::http::server
