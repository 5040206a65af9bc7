#pragma once
// Exchanges built on the send loop: the HEAD probe that pins a file for
// ranged reads, the bounded fetch of a small body, and the streamed fetch
// behind a throughput floor; plus the 30-second deadline wrappers used by
// metadata recovery (probe_head, range_request).
//
// Thread-safety: functions may run concurrently; a ThroughputGuard belongs
// to the one task that reads it.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>

#include "upstream/ranges.hpp"

namespace didiz::upstream {

inline constexpr std::chrono::seconds kProbeDeadline{30};

// The HEAD probe of `url` with the 30 s deadline, after the destination check
// and the suppression table (keyed by the whole URL).
boost::asio::awaitable<std::expected<RangeProbe, RangeProbeError>> probe_upstream_ranges(const UpstreamClient& client,
                                                                                         const std::string& url);

// The HEAD probe itself, falling back to a one-byte range probe.
boost::asio::awaitable<std::expected<RangeProbe, RangeProbeError>> upstream_head_probe(
    const UpstreamClient& client, const std::string& url, net::Clock::time_point deadline);

// A whole small body: ResponseTooLarge past `limit` (before reading when the
// length is announced), DeadlineExceeded at `deadline`. The destination is
// checked first, literals included.
boost::asio::awaitable<std::expected<std::string, UpstreamError>> upstream_fetch_bytes(const UpstreamClient& client,
                                                                                      const std::string& url,
                                                                                      std::uint64_t limit,
                                                                                      net::Clock::time_point deadline);

// The floor of a streamed body: after `grace`, at least `floor_rate` bytes
// per second on average since the first read. Pure arithmetic, so tests can
// drive it on their own clock.
class ThroughputFloor {
 public:
  ThroughputFloor(std::uint64_t floor_rate = 65536, std::chrono::nanoseconds grace = std::chrono::seconds(30))
      : floor_rate_(floor_rate == 0 ? 1 : floor_rate), grace_(grace) {}
  // Records the start on the first call; counts `frame_bytes` and answers
  // whether the floor still holds at `now`.
  bool admit(std::uint64_t frame_bytes, std::chrono::steady_clock::time_point now);
  // Notes the instant of a read before its frame arrives.
  void start_at(std::chrono::steady_clock::time_point now) {
    if (!start_) start_ = now;
  }
  std::uint64_t delivered() const { return delivered_; }
  bool tripped() const { return tripped_; }

 private:
  std::uint64_t floor_rate_;
  std::chrono::nanoseconds grace_;
  std::optional<std::chrono::steady_clock::time_point> start_;
  std::uint64_t delivered_ = 0;
  bool tripped_ = false;
};

// The body of a streamed fetch behind the floor.
class ThroughputGuard {
 public:
  explicit ThroughputGuard(UpstreamResponse response) : response_(std::move(response)) {}
  int status() const { return response_.status(); }
  const UpstreamResponse& response() const { return response_; }
  // The next frame, the end, or BelowThroughputFloor (later reads: the end),
  // or the body's read error.
  boost::asio::awaitable<std::expected<std::optional<std::string>, UpstreamError>> next_frame();

 private:
  UpstreamResponse response_;
  ThroughputFloor floor_;
};

// A GET of `url` on the HTTP/1.1 pair, no deadline of its own; status
// 400-599 fail without reading the body.
boost::asio::awaitable<std::expected<ThroughputGuard, UpstreamError>> upstream_fetch_stream(const UpstreamClient& client,
                                                                                           const std::string& url);

// ---- deadline-bounded probes for metadata recovery ----

struct ProbeHeadOutcome {
  bool suppressed = false;  // ranges are suppressed for the URL; `pin` is empty
  RangeProbe pin;
};

// The HEAD probe under a 30 s deadline: the pin, or `suppressed` when
// ranges are suppressed for the URL (no request is sent), or the probe's
// failure (DeadlineExceeded inside Upstream when the deadline passes).
boost::asio::awaitable<std::expected<ProbeHeadOutcome, RangeProbeError>> probe_head(const UpstreamClient& client,
                                                                                    const std::string& url);

// A pinned range read under a 30 s deadline.
boost::asio::awaitable<std::expected<std::string, RangeProbeError>> range_request(const UpstreamClient& client,
                                                                                  const RangeProbe& pin,
                                                                                  std::uint64_t start, std::uint64_t end,
                                                                                  std::uint64_t memory_limit);

}  // namespace didiz::upstream
