#pragma once
// Time and rate bounds on a request body.
//
// bound_request_body() wraps a request body so that reading it fails when the
// client sends nothing for 30 seconds while a read waits (the serving state's
// "stalled" error), or when, after a 30-second grace, the body has arrived on
// average more slowly than 8192 bytes per second since the first read (the
// "too slow" error, for the frame that shows it; that frame is dropped). The
// size of a body is not limited here. Frames pass through uncopied; the size
// hint of the inner body stays visible.
//
// The idle wait runs on an Asio timer of the reading coroutine's executor, so
// the body must be read from within the server's io_context. The clock is
// injectable: tests drive both the throughput check and the idle wait with a
// clock whose sleeps only move its own time.
//
// Thread-safety: a bounded body has one reader; BodyClock implementations may
// be shared by any number of bodies and threads.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <memory>

#include "core/http/body.hpp"
#include "core/http/request.hpp"
#include "driver/rate_limit/rate_limiter.hpp"

namespace didiz::http {

// Monotonic time plus a way to wait for it.
class BodyClock {
 public:
  virtual ~BodyClock() = default;
  virtual driver::rate_limit::Instant now() const = 0;
  // Completes after `d` has passed on this clock; cancellable.
  virtual boost::asio::awaitable<void> sleep(std::chrono::nanoseconds d) const = 0;
};

// The process's steady clock with Asio steady timers.
std::shared_ptr<const BodyClock> steady_body_clock();

struct BodyBounds {
  std::chrono::nanoseconds idle_limit = std::chrono::seconds(30);
  std::uint64_t throughput_floor = 8192;  // bytes per second
  std::chrono::nanoseconds grace = std::chrono::seconds(30);
};

// The time the first `bytes` bytes may take: grace + bytes / floor seconds,
// computed in 128-bit arithmetic; none when it exceeds the representable range
// (the frame then passes).
std::optional<std::chrono::nanoseconds> allowed_body_time(const BodyBounds& bounds, std::uint64_t bytes);

// `body` under `bounds`; a body known to be complete (size hint exactly 0) is
// returned unchanged.
core::http::Body bound_body(core::http::Body body, std::shared_ptr<const BodyClock> clock, BodyBounds bounds = {});

// The request with its body bounded (see bound_body); nothing else changes.
core::http::Request bound_request_body(core::http::Request request, std::shared_ptr<const BodyClock> clock);

}  // namespace didiz::http
