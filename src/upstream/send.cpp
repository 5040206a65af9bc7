// g++ 12 mistakes Asio's recycled coroutine-frame allocator for a mismatched
// new/delete pair in every coroutine here; the pairing is Asio's own.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "upstream/send.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/env/clock.hpp"
#include "core/text/http_date.hpp"
#include "log/log.hpp"
#include "upstream/deadline.hpp"
#include "upstream/header_values.hpp"
#include "upstream/url_helpers.hpp"

namespace didiz::upstream {

namespace asio = boost::asio;

namespace {

constexpr std::string_view kRetryTarget = "didiz_upstream::client::retry";

asio::awaitable<void> sleep_for(std::chrono::nanoseconds d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(asio::use_awaitable);
}

bool retryable_status(int s) { return s == 408 || s == 429 || (s >= 500 && s <= 599); }

}  // namespace

bool is_retryable_failure(const HttpFailure& f) {
  return f.kind() == HttpFailure::Kind::kTransport &&
         (f.is_connect() || f.is_timeout() || f.is_body_read() || f.is_decode());
}

std::chrono::milliseconds retry_backoff_delay(std::uint32_t attempt) {
  std::uint64_t cap = std::min<std::uint64_t>(100ull << std::min<std::uint32_t>(attempt, 20), 2000);
  std::uint64_t half = cap / 2;
  std::uint64_t jitter = 0;
  auto since = core::env::system_clock()->now().time_since_epoch();
  if (since.count() >= 0) {
    auto nanos = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(since).count() %
                                            1'000'000'000);
    jitter = nanos % ((cap - half) | 1);
  }
  return std::chrono::milliseconds(half + jitter);
}

std::optional<std::chrono::nanoseconds> parse_retry_after_header(const std::vector<net::Header>& headers,
                                                                 std::chrono::system_clock::time_point now) {
  const net::Header* h = nullptr;
  for (const auto& x : headers) {
    if (x.name.size() == 11 && strncasecmp(x.name.c_str(), "retry-after", 11) == 0) {
      h = &x;
      break;
    }
  }
  if (h == nullptr) return std::nullopt;
  for (unsigned char c : h->value) {
    if (!((c >= 0x20 && c <= 0x7E) || c == '\t')) return std::nullopt;
  }
  std::string_view v = h->value;
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
  if (auto n = parse_header_u64(v)) {
    // Durations beyond what the clock holds are as good as "too long".
    constexpr auto kMaxSeconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::nanoseconds::max()).count();
    if (*n > static_cast<std::uint64_t>(kMaxSeconds)) return std::chrono::nanoseconds::max();
    return std::chrono::seconds(*n);
  }
  if (!v.empty() && v.find_first_not_of("+0123456789") == std::string_view::npos) return std::nullopt;
  auto now_unix = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  auto when = core::text::parse_http_date(v, now_unix);
  if (!when) return std::nullopt;
  auto at = std::chrono::system_clock::time_point(std::chrono::seconds(*when));
  if (at < now) return std::nullopt;
  return std::chrono::duration_cast<std::chrono::nanoseconds>(at - now);
}

asio::awaitable<void> upstream_retry_wait(std::uint32_t attempt, std::string_view url, const HttpFailure& failure) {
  auto delay = retry_backoff_delay(attempt);
  std::string error = failure.kind() == HttpFailure::Kind::kStatus ? std::to_string(failure.status_code()) : "request";
  DIDIZ_DEBUG(kRetryTarget, "upstream retry", {"url", url.empty() ? std::string("unknown URL") : redact_upstream_url(url)},
              {"error", error}, {"delay_ms", static_cast<std::uint64_t>(delay.count())});
  co_await sleep_for(delay);
}

asio::awaitable<std::expected<UpstreamResponse, UpstreamError>> upstream_send_with_retry(
    const UpstreamClient& client, RequestFactory factory, std::optional<net::Clock::time_point> deadline) {
  CredentialManager& manager = *client.credentials;
  std::shared_ptr<const CredentialState> snapshot = manager.current();
  if (manager.is_due(*snapshot)) {
    auto refreshed = co_await manager.refresh_credentials(snapshot->generation);
    if (!refreshed) co_return std::unexpected(UpstreamError::credential(refreshed.error()));
    snapshot = *refreshed;
  }
  if (snapshot->failure) co_return std::unexpected(UpstreamError::credential(*snapshot->failure));

  std::uint32_t attempt = 0;
  bool resent_after_401 = false;
  for (;;) {
    UpstreamRequest req = factory(*snapshot);
    if (deadline) req.deadline = *deadline;
    std::string url = req.url.href();
    auto sent = co_await execute_upstream_request(client, std::move(req));
    if (!sent) {
      if (is_retryable_failure(sent.error()) && attempt < kUpstreamRetryLimit) {
        co_await upstream_retry_wait(attempt, sent.error().url().empty() ? url : sent.error().url(), sent.error());
        ++attempt;
        continue;
      }
      if (sent.error().kind() == HttpFailure::Kind::kTransport) client.health.mark(UpstreamHealthCell::kUnhealthy);
      co_return std::unexpected(UpstreamError::http(std::move(sent.error())));
    }
    int status = sent->status();
    if (status == 401 && !resent_after_401) {
      std::shared_ptr<const CredentialState> next;
      if (manager.policy() && manager.policy()->refresh_on_unauthorized) {
        auto refreshed = co_await manager.refresh_credentials(snapshot->generation);
        if (!refreshed) co_return std::unexpected(UpstreamError::credential(refreshed.error()));
        next = *refreshed;
      } else {
        next = manager.current();
      }
      if (next->failure) co_return std::unexpected(UpstreamError::credential(*next->failure));
      if (next->generation != snapshot->generation) {
        resent_after_401 = true;
        snapshot = std::move(next);
        continue;
      }
      client.health.mark(UpstreamHealthCell::kHealthy);
      co_return std::move(*sent);
    }
    if (retryable_status(status)) {
      auto retry_after = parse_retry_after_header(sent->body.headers(), core::env::system_clock()->now());
      if (retry_after && *retry_after > std::chrono::seconds(30)) {
        client.health.mark(UpstreamHealthCell::kHealthy);
        co_return std::move(*sent);
      }
      if (attempt < kUpstreamRetryLimit) {
        std::chrono::nanoseconds delay = retry_after ? *retry_after : std::chrono::nanoseconds(retry_backoff_delay(attempt));
        ++attempt;
        DIDIZ_DEBUG(kRetryTarget, "upstream returned retryable status", {"url", redact_upstream_url(sent->url)},
                    {"status", static_cast<std::uint64_t>(status)},
                    {"delay_ms", static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(delay).count())});
        sent->body.cancel();
        co_await sleep_for(delay);
        continue;
      }
    }
    client.health.mark(UpstreamHealthCell::kHealthy);
    co_return std::move(*sent);
  }
}

asio::awaitable<std::expected<UpstreamResponse, UpstreamError>> send_upstream_within_deadline(
    net::Clock::time_point deadline, const UpstreamClient& client, RequestFactory factory) {
  co_return co_await detail::race_deadline(upstream_send_with_retry(client, std::move(factory), deadline), deadline,
                                           UpstreamError::deadline_exceeded());
}

}  // namespace didiz::upstream
