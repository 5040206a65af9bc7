// g++ 12 mistakes Asio's recycled coroutine-frame allocator for a mismatched
// new/delete pair in every coroutine here; the pairing is Asio's own.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "upstream/probes.hpp"

#include "core/env/clock.hpp"
#include "core/try.hpp"
#include "upstream/deadline.hpp"
#include "upstream/header_values.hpp"
#include "upstream/send.hpp"

namespace didiz::upstream {

namespace asio = boost::asio;

namespace {

std::optional<std::uint64_t> exact_content_length(const UpstreamResponse& r) {
  auto v = r.header("content-length");
  if (!v || v->empty()) return std::nullopt;
  std::string_view s = *v;
  for (unsigned char c : s) {
    if (!((c >= 0x20 && c <= 0x7E) || c == '\t')) return std::nullopt;
  }
  return parse_header_u64(s);
}

RequestFactory get_factory(const UpstreamClient& client, core::url::Url url, std::string method, ClientChoice choice) {
  const UpstreamClient* c = &client;
  return [c, url = std::move(url), method = std::move(method), choice](const CredentialState& state) {
    UpstreamRequest r = upstream_request_on(*c, choice, method, url);
    apply_upstream_auth_header(r, *c, state.credential.get());
    r.headers.push_back({"accept-encoding", "identity", false});
    return r;
  };
}

}  // namespace

asio::awaitable<std::expected<RangeProbe, RangeProbeError>> upstream_head_probe(const UpstreamClient& client,
                                                                               const std::string& url_text,
                                                                               net::Clock::time_point deadline) {
  auto url = core::url::Url::parse(url_text);
  if (!url) co_return std::unexpected(RangeProbeError::upstream(UpstreamError::url(url.error())));
  auto sent = co_await send_upstream_within_deadline(deadline, client,
                                                      get_factory(client, *url, "HEAD", ClientChoice::kDefault));
  if (!sent) co_return std::unexpected(RangeProbeError::upstream(std::move(sent.error())));
  int status = sent->status();
  if (status >= 200 && status <= 299) {
    auto length = exact_content_length(*sent);
    auto etag = read_strong_etag(*sent);
    if (length && etag) co_return RangeProbe{*length, *etag, sent->url};
  } else if (status == 400 || status == 403 || status == 404) {
    co_return std::unexpected(RangeProbeError::unavailable());
  } else if (status == 405 || status == 501) {
    // fall back to the range probe below
  } else if (status >= 400) {
    co_return std::unexpected(RangeProbeError::upstream(UpstreamError::http(HttpFailure::status(status, sent->url))));
  } else {
    co_return std::unexpected(RangeProbeError::unusable("HEAD returned a non-success response"));
  }
  sent->body.cancel();
  co_return co_await upstream_range_probe(client, url_text, deadline);
}

asio::awaitable<std::expected<RangeProbe, RangeProbeError>> probe_upstream_ranges(const UpstreamClient& client,
                                                                                 const std::string& url_text) {
  auto url = core::url::Url::parse(url_text);
  if (!url) co_return std::unexpected(RangeProbeError::upstream(UpstreamError::url(url.error())));
  if (auto ok = check_upstream_destination(*client.trusted_hosts, *url); !ok) {
    co_return std::unexpected(RangeProbeError::upstream(std::move(ok.error())));
  }
  if (is_range_suppressed(*client.range_suppression, url_text)) co_return std::unexpected(RangeProbeError::unavailable());
  auto deadline = net::Clock::now() + kProbeDeadline;
  co_return co_await detail::race_deadline(upstream_head_probe(client, url_text, deadline), deadline,
                                           RangeProbeError::upstream(UpstreamError::deadline_exceeded()));
}

namespace {

asio::awaitable<std::expected<std::string, UpstreamError>> fetch_bytes_exchange(const UpstreamClient& client,
                                                                              core::url::Url url, std::uint64_t limit,
                                                                              net::Clock::time_point deadline) {
  std::uint32_t attempt = 0;
  for (;;) {
    // The caller races this whole exchange against the deadline; each attempt
    // also ends there on its own.
    auto sent_outcome = co_await upstream_send_with_retry(client, get_factory(client, url, "GET", ClientChoice::kHttp1Only),
                                                  deadline);
    auto sent = DIDIZ_CO_TRY(std::move(sent_outcome));
    int status = sent.status();
    if (status >= 400 && status <= 599) {
      co_return std::unexpected(UpstreamError::http(HttpFailure::status(status, sent.url)));
    }
    auto announced = sent.body.content_length();
    if (announced && *announced > limit) {
      sent.body.cancel();
      co_return std::unexpected(UpstreamError::response_too_large(limit));
    }
    std::string out;
    if (announced) out.reserve(static_cast<std::size_t>(*announced));
    std::optional<HttpFailure> read_error;
    for (;;) {
      auto f = co_await sent.body.next_frame();
      if (!f) {
        read_error = HttpFailure::transport(std::move(f.error()));
        break;
      }
      if (!*f) break;
      if ((*f)->size() > limit - out.size()) {
        sent.body.cancel();
        co_return std::unexpected(UpstreamError::response_too_large(limit));
      }
      out += **f;
    }
    if (!read_error) co_return out;
    if (is_retryable_failure(*read_error) && attempt < kUpstreamRetryLimit) {
      co_await upstream_retry_wait(attempt, url.href(), *read_error);
      ++attempt;
      continue;
    }
    co_return std::unexpected(UpstreamError::http(std::move(*read_error)));
  }
}

}  // namespace

asio::awaitable<std::expected<std::string, UpstreamError>> upstream_fetch_bytes(const UpstreamClient& client,
                                                                              const std::string& url_text,
                                                                              std::uint64_t limit,
                                                                              net::Clock::time_point deadline) {
  auto url = core::url::Url::parse(url_text);
  if (!url) co_return std::unexpected(UpstreamError::url(url.error()));
  // The bounded fetch reads URLs taken from upstream pages: it checks the
  // destination like every other path, so an address literal is refused here.
  DIDIZ_CO_TRY_VOID(check_upstream_destination(*client.trusted_hosts, *url));
  co_return co_await detail::race_deadline(fetch_bytes_exchange(client, std::move(*url), limit, deadline), deadline,
                                           UpstreamError::deadline_exceeded());
}

bool ThroughputFloor::admit(std::uint64_t frame_bytes, std::chrono::steady_clock::time_point now) {
  if (!start_) start_ = now;
  delivered_ = frame_bytes > UINT64_MAX - delivered_ ? UINT64_MAX : delivered_ + frame_bytes;
  auto elapsed = now < *start_ ? std::chrono::nanoseconds(0) : std::chrono::nanoseconds(now - *start_);
  unsigned __int128 product = static_cast<unsigned __int128>(delivered_) * 1'000'000'000u;
  unsigned __int128 quotient = product / floor_rate_;
  constexpr auto kMax = static_cast<unsigned __int128>(std::numeric_limits<std::int64_t>::max());
  unsigned __int128 allowance = quotient + static_cast<unsigned __int128>(grace_.count());
  if (allowance > kMax) allowance = kMax;
  if (static_cast<unsigned __int128>(elapsed.count()) > allowance) {
    tripped_ = true;
    return false;
  }
  return true;
}

asio::awaitable<std::expected<std::optional<std::string>, UpstreamError>> ThroughputGuard::next_frame() {
  if (floor_.tripped()) co_return std::optional<std::string>();
  floor_.start_at(core::env::system_clock()->monotonic());
  auto f = co_await response_.body.next_frame();
  if (!f) co_return std::unexpected(UpstreamError::http(HttpFailure::transport(std::move(f.error()))));
  if (!*f) co_return std::optional<std::string>();
  if (!floor_.admit((*f)->size(), core::env::system_clock()->monotonic())) {
    response_.body.cancel();
    co_return std::unexpected(UpstreamError::below_throughput_floor(floor_.delivered()));
  }
  co_return std::move(*f);
}

asio::awaitable<std::expected<ThroughputGuard, UpstreamError>> upstream_fetch_stream(const UpstreamClient& client,
                                                                                   const std::string& url_text) {
  auto url = core::url::Url::parse(url_text);
  if (!url) co_return std::unexpected(UpstreamError::url(url.error()));
  DIDIZ_CO_TRY_VOID(check_upstream_destination(*client.trusted_hosts, *url));
  auto sent_outcome = co_await upstream_send_with_retry(client, get_factory(client, *url, "GET", ClientChoice::kHttp1Only),
                                                std::nullopt);
  auto sent = DIDIZ_CO_TRY(std::move(sent_outcome));
  if (sent.status() >= 400 && sent.status() <= 599) {
    co_return std::unexpected(UpstreamError::http(HttpFailure::status(sent.status(), sent.url)));
  }
  co_return ThroughputGuard(std::move(sent));
}

asio::awaitable<std::expected<ProbeHeadOutcome, RangeProbeError>> probe_head(const UpstreamClient& client,
                                                                            const std::string& url_text) {
  auto url = core::url::Url::parse(url_text);
  if (!url) co_return std::unexpected(RangeProbeError::upstream(UpstreamError::url(url.error())));
  if (auto ok = check_upstream_destination(*client.trusted_hosts, *url); !ok) {
    co_return std::unexpected(RangeProbeError::upstream(std::move(ok.error())));
  }
  if (is_range_suppressed(*client.range_suppression, url_text)) co_return ProbeHeadOutcome{true, RangeProbe{}};
  auto deadline = net::Clock::now() + kProbeDeadline;
  auto r_outcome = co_await detail::race_deadline(upstream_head_probe(client, url_text, deadline), deadline,
                                          RangeProbeError::upstream(UpstreamError::deadline_exceeded()));
  auto r = DIDIZ_CO_TRY(std::move(r_outcome));
  co_return ProbeHeadOutcome{false, std::move(r)};
}

asio::awaitable<std::expected<std::string, RangeProbeError>> range_request(const UpstreamClient& client,
                                                                          const RangeProbe& pin, std::uint64_t start,
                                                                          std::uint64_t end,
                                                                          std::uint64_t memory_limit) {
  auto deadline = net::Clock::now() + kProbeDeadline;
  co_return co_await detail::race_deadline(upstream_range_request(client, pin, start, end, memory_limit, deadline),
                                           deadline, RangeProbeError::upstream(UpstreamError::deadline_exceeded()));
}

}  // namespace didiz::upstream
