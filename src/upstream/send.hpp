#pragma once
// The send loop every upstream exchange goes through.
//
// upstream_send_with_retry() takes the credential snapshot once per exchange
// (refreshing it first when it is due), builds each attempt with the
// caller's request factory, retries transport failures (connect, timeout,
// body read, decode) and retryable statuses (408, 429, 5xx) at most twice
// with jittered backoff or the upstream's Retry-After (up to 30 s; longer:
// the answer is returned at once), and resends once after a 401 when a newer
// credential is available. It never turns a status into an error.
//
// Thread-safety: any number of exchanges may run at once over one client.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <optional>

#include "upstream/client.hpp"

namespace didiz::upstream {

// Builds one attempt for the snapshot it is given (client choice, URL,
// headers, credential through apply_upstream_auth_header).
using RequestFactory = std::function<UpstreamRequest(const CredentialState&)>;

inline constexpr int kUpstreamRetryLimit = 2;

// The exchange. With a deadline every attempt ends there (its own transfer
// deadline); the caller races the whole exchange against it with
// send_upstream_within_deadline().
boost::asio::awaitable<std::expected<UpstreamResponse, UpstreamError>> upstream_send_with_retry(
    const UpstreamClient& client, RequestFactory factory, std::optional<net::Clock::time_point> deadline);

// Runs the exchange until `deadline`: when it passes first the exchange is
// dropped (request, sleep or refresh wait) and the answer is DeadlineExceeded.
boost::asio::awaitable<std::expected<UpstreamResponse, UpstreamError>> send_upstream_within_deadline(
    net::Clock::time_point deadline, const UpstreamClient& client, RequestFactory factory);

// Backoff before retry `attempt` (0 first): cap = min(100 ms << min(n, 20),
// 2000 ms); cap/2 plus a jitter from the wall clock's sub-second nanoseconds.
std::chrono::milliseconds retry_backoff_delay(std::uint32_t attempt);

// The first retry-after header as a delay: decimal seconds, or an HTTP date
// not earlier than `now`; none otherwise.
std::optional<std::chrono::nanoseconds> parse_retry_after_header(const std::vector<net::Header>& headers,
                                                                 std::chrono::system_clock::time_point now);

// Waits the backoff of `attempt` and logs "upstream retry".
boost::asio::awaitable<void> upstream_retry_wait(std::uint32_t attempt, std::string_view url,
                                                 const HttpFailure& failure);

// True for the transport failures the loop retries.
bool is_retryable_failure(const HttpFailure& failure);

}  // namespace didiz::upstream
