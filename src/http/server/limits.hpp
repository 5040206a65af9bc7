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
  std::uint32_t header_limit = 64 * 1024;
  // Bytes of an unread request body discarded after the response so the
  // connection can be kept; past this the connection is closed instead.
  std::uint64_t discard_limit = 256 * 1024;
  // Size of one request body frame handed to the handler.
  std::size_t frame_size = 64 * 1024;
};

}  // namespace didiz::http::server
