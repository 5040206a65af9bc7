#pragma once
// The limits of the public HTTP front ends, chosen for this server.
//
// head_timeout: a new connection must deliver its first request head within
//   this time, so idle or slow-loris connections do not hold sockets.
// keep_alive_idle: between requests a kept-alive connection may wait this long
//   for the next head (which must also arrive within it).
// io_stall: a body read or a response write that makes no progress for this
//   long ends the connection; a slow but moving transfer is never cut.
// header_limit: the total bytes of a request head (request line and fields);
//   a larger head answers 431.
// tls_handshake: an HTTPS connection must complete its handshake within this
//   time or it is closed without a response.
// h2_stream_window: the HTTP/2 receive window of one stream, reopened as its
//   handler takes the data; the connection window is 100 times this (one per
//   concurrent stream). HTTP/2 also has fixed limits: 100 concurrent streams,
//   a 64 KiB header list, and handlers of reset streams bounded at 200 (see
//   http2_session.hpp). An HTTP/2 connection with no request in progress for
//   keep_alive_idle is shut down with GOAWAY; io_stall also bounds response
//   bytes waiting for the client's flow-control window.
// Request bodies are not bounded here: handlers bound what they accept.
//
// Thread-safety: a plain value.

#include <chrono>
#include <cstdint>

namespace didiz::http::server {

struct Limits {
  std::chrono::milliseconds head_timeout{std::chrono::seconds(30)};
  std::chrono::milliseconds keep_alive_idle{std::chrono::seconds(60)};
  std::chrono::milliseconds io_stall{std::chrono::seconds(120)};
  std::chrono::milliseconds tls_handshake{std::chrono::seconds(10)};
  std::uint32_t h2_stream_window = 256 * 1024;
  std::uint32_t header_limit = 64 * 1024;
  // Bytes of an unread request body discarded after the response so the
  // connection can be kept; past this the connection is closed instead.
  std::uint64_t discard_limit = 256 * 1024;
  // Size of one request body frame handed to the handler.
  std::size_t frame_size = 64 * 1024;
};

}  // namespace didiz::http::server
