#pragma once
// Ranged reads of upstream files.
//
// A representation is first pinned (final URL, strong entity tag, total
// length: a RangeProbe); every later range request is compared with the pin,
// its Content-Range parsed strictly, and an upstream that answers a range
// probe with the whole body is remembered for five minutes (keyed by the
// whole URL text) so no more range requests are wasted on it.
//
// Thread-safety: RangeSuppression locks for each operation; the functions may
// run concurrently.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>

#include "upstream/client.hpp"

namespace didiz::upstream {

struct RangeProbe {
  std::uint64_t length = 0;
  std::string entity_tag;  // quotes included
  std::string url;         // after redirects
};

class RangeProbeError {
 public:
  enum class Kind : std::uint8_t { kUpstream, kUnavailable, kUnusable };
  static RangeProbeError upstream(UpstreamError e) { return RangeProbeError(Kind::kUpstream, std::move(e), {}); }
  static RangeProbeError unavailable() { return RangeProbeError(Kind::kUnavailable, std::nullopt, {}); }
  static RangeProbeError unusable(std::string reason) { return RangeProbeError(Kind::kUnusable, std::nullopt, std::move(reason)); }
  Kind kind() const { return kind_; }
  const UpstreamError& upstream_error() const { return *upstream_; }
  const std::string& reason() const { return reason_; }
  std::string display() const;

 private:
  RangeProbeError(Kind k, std::optional<UpstreamError> u, std::string r)
      : kind_(k), upstream_(std::move(u)), reason_(std::move(r)) {}
  Kind kind_;
  std::optional<UpstreamError> upstream_;
  std::string reason_;
};

class RangeSuppression {
 public:
  static constexpr std::size_t kCapacity = 1024;
  static constexpr std::chrono::seconds kExpiry{300};
  using Now = std::chrono::steady_clock::time_point (*)();
  explicit RangeSuppression(Now now = nullptr);

  bool is_suppressed(const std::string& url);
  void suppress(const std::string& url);

 private:
  void expire(std::chrono::steady_clock::time_point now);
  std::mutex mu_;
  std::unordered_map<std::string, std::chrono::steady_clock::time_point> map_;
  std::deque<std::pair<std::string, std::chrono::steady_clock::time_point>> queue_;
  Now now_;
};

bool is_range_suppressed(RangeSuppression& table, const std::string& url);
void suppress_ranges(RangeSuppression& table, const std::string& url);

// The strong ETag, quotes included, or none.
std::optional<std::string> read_strong_etag(const UpstreamResponse& response);
std::optional<std::string> strong_etag_value(std::string_view value);

// Judges a Content-Range value for the expected offsets: the total when known
// (nullopt for "*"), or an Unusable error with the reason.
std::expected<std::optional<std::uint64_t>, RangeProbeError> parse_content_range(std::optional<std::string_view> value,
                                                                                 std::uint64_t start,
                                                                                 std::uint64_t end);

// One ranged GET with retry, under `deadline`; the 206 response or the error.
boost::asio::awaitable<std::expected<UpstreamResponse, RangeProbeError>> send_range_request(
    const UpstreamClient& client, const std::string& url, std::uint64_t start, std::uint64_t end,
    std::optional<std::string> entity_tag, std::optional<net::Clock::time_point> deadline);

// Pins `url` with a one-byte range request.
boost::asio::awaitable<std::expected<RangeProbe, RangeProbeError>> upstream_range_probe(
    const UpstreamClient& client, const std::string& url, std::optional<net::Clock::time_point> deadline);

// Exactly the bytes start..end (inclusive) of the pinned representation.
boost::asio::awaitable<std::expected<std::string, RangeProbeError>> upstream_range_request(
    const UpstreamClient& client, const RangeProbe& pin, std::uint64_t start, std::uint64_t end,
    std::uint64_t memory_limit, std::optional<net::Clock::time_point> deadline);

// Reads a body that must be exactly `expected` bytes (the shared body rule).
boost::asio::awaitable<std::expected<std::string, RangeProbeError>> read_exact_body(UpstreamResponse& response,
                                                                                    std::uint64_t expected);

}  // namespace didiz::upstream
