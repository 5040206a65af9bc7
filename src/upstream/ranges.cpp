// g++ 12 mistakes Asio's recycled coroutine-frame allocator for a mismatched
// new/delete pair in every coroutine here; the pairing is Asio's own.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "upstream/ranges.hpp"

#include <stdexcept>

#include "core/try.hpp"
#include "upstream/header_values.hpp"
#include "upstream/send.hpp"

namespace didiz::upstream {

namespace asio = boost::asio;

std::string RangeProbeError::display() const {
  switch (kind_) {
    case Kind::kUpstream: return upstream_->display();
    case Kind::kUnavailable: return "byte ranges are unavailable";
    case Kind::kUnusable: return reason_;
  }
  return {};
}

// ---- suppression ----

RangeSuppression::RangeSuppression(Now now) : now_(now != nullptr ? now : &std::chrono::steady_clock::now) {}

void RangeSuppression::expire(std::chrono::steady_clock::time_point now) {
  while (!queue_.empty() && queue_.front().second <= now) {
    map_.erase(queue_.front().first);
    queue_.pop_front();
  }
}

bool RangeSuppression::is_suppressed(const std::string& url) {
  std::lock_guard lock(mu_);
  expire(now_());
  return map_.contains(url);
}

void RangeSuppression::suppress(const std::string& url) {
  std::lock_guard lock(mu_);
  auto now = now_();
  expire(now);
  if (map_.erase(url) != 0) {
    std::erase_if(queue_, [&](const auto& e) { return e.first == url; });
  }
  while (map_.size() >= kCapacity && !queue_.empty()) {
    map_.erase(queue_.front().first);
    queue_.pop_front();
  }
  auto expiry = now + kExpiry;
  map_.emplace(url, expiry);
  queue_.emplace_back(url, expiry);
}

bool is_range_suppressed(RangeSuppression& table, const std::string& url) { return table.is_suppressed(url); }
void suppress_ranges(RangeSuppression& table, const std::string& url) { table.suppress(url); }

// ---- header rules ----

std::optional<std::string> strong_etag_value(std::string_view v) {
  if (v.size() < 2 || v.front() != '"' || v.back() != '"') return std::nullopt;
  for (std::size_t i = 1; i + 1 < v.size(); ++i) {
    auto c = static_cast<unsigned char>(v[i]);
    if (!(c == 0x21 || (c >= 0x23 && c <= 0x7E) || c >= 0x80)) return std::nullopt;
  }
  return std::string(v);
}

std::optional<std::string> read_strong_etag(const UpstreamResponse& response) {
  auto v = response.header("etag");
  if (!v) return std::nullopt;
  return strong_etag_value(*v);
}


std::expected<std::optional<std::uint64_t>, RangeProbeError> parse_content_range(std::optional<std::string_view> value,
                                                                                 std::uint64_t start,
                                                                                 std::uint64_t end) {
  const auto unusable = [](std::string reason) { return std::unexpected(RangeProbeError::unusable(std::move(reason))); };
  if (!value) return unusable("missing Content-Range");
  for (unsigned char c : *value) {
    if (!(c == '\t' || (c >= 0x20 && c <= 0x7E))) return unusable("missing Content-Range");
  }
  std::string_view v = *value;
  const std::string unexpected = "unexpected Content-Range " + std::string(v);
  if (!v.starts_with("bytes ")) return unusable(unexpected);
  std::string_view rest = v.substr(6);
  auto slash = rest.find('/');
  if (slash == std::string_view::npos) return unusable(unexpected);
  std::string_view range = rest.substr(0, slash);
  std::string_view total = rest.substr(slash + 1);
  auto dash = range.find('-');
  if (dash == std::string_view::npos) return unusable(unexpected);
  auto first = parse_header_u64(range.substr(0, dash));
  auto last = parse_header_u64(range.substr(dash + 1));
  if (!first || !last || *first != start || *last != end) {
    return unusable("expected Content-Range bytes " + std::to_string(start) + "-" + std::to_string(end) + ", got " +
                    std::string(v));
  }
  if (total == "*") return std::optional<std::uint64_t>();
  auto t = parse_header_u64(total);
  if (!t || *t <= end) {
    return unusable("invalid Content-Range total for bytes " + std::to_string(start) + "-" + std::to_string(end) +
                    ", got " + std::string(v));
  }
  return std::optional<std::uint64_t>(*t);
}

// ---- requests ----

asio::awaitable<std::expected<std::string, RangeProbeError>> read_exact_body(UpstreamResponse& response,
                                                                             std::uint64_t expected) {
  if (auto declared = response.body.content_length(); declared && *declared != expected) {
    response.body.cancel();
    co_return std::unexpected(RangeProbeError::unusable("expected " + std::to_string(expected) +
                                                        " bytes, received Content-Length " + std::to_string(*declared)));
  }
  std::string out;
  for (;;) {
    auto f = co_await response.body.next_frame();
    if (!f) co_return std::unexpected(RangeProbeError::upstream(UpstreamError::http(HttpFailure::transport(f.error()))));
    if (!*f) break;
    if ((*f)->size() > expected - out.size()) {
      response.body.cancel();
      co_return std::unexpected(
          RangeProbeError::unusable("response body exceeds the expected " + std::to_string(expected) + " bytes"));
    }
    out += **f;
  }
  if (out.size() != expected) {
    co_return std::unexpected(RangeProbeError::unusable("expected " + std::to_string(expected) + " bytes, received " +
                                                        std::to_string(out.size())));
  }
  co_return out;
}

asio::awaitable<std::expected<UpstreamResponse, RangeProbeError>> send_range_request(
    const UpstreamClient& client, const std::string& url_text, std::uint64_t start, std::uint64_t end,
    std::optional<std::string> entity_tag, std::optional<net::Clock::time_point> deadline) {
  auto url = core::url::Url::parse(url_text);
  if (!url) co_return std::unexpected(RangeProbeError::upstream(UpstreamError::url(url.error())));
  if (auto ok = check_upstream_destination(*client.trusted_hosts, *url); !ok) {
    co_return std::unexpected(RangeProbeError::upstream(std::move(ok.error())));
  }
  if (is_range_suppressed(*client.range_suppression, url_text)) co_return std::unexpected(RangeProbeError::unavailable());
  const UpstreamClient* c = &client;
  core::url::Url target = *url;
  RequestFactory factory = [c, target, start, end, entity_tag](const CredentialState& state) {
    UpstreamRequest r = upstream_request_on(*c, ClientChoice::kDefault, "GET", target);
    apply_upstream_auth_header(r, *c, state.credential.get());
    r.headers.push_back({"accept-encoding", "identity", false});
    r.headers.push_back({"range", "bytes=" + std::to_string(start) + "-" + std::to_string(end), false});
    if (entity_tag) r.headers.push_back({"If-Range", *entity_tag, false});
    return r;
  };
  // Two statements: g++ 12 destroys the result of a co_await inside ?: twice.
  std::expected<UpstreamResponse, UpstreamError> sent = std::unexpected(UpstreamError::deadline_exceeded());
  if (deadline) {
    sent = co_await send_upstream_within_deadline(*deadline, client, std::move(factory));
  } else {
    sent = co_await upstream_send_with_retry(client, std::move(factory), std::nullopt);
  }
  if (!sent) co_return std::unexpected(RangeProbeError::upstream(std::move(sent.error())));
  int status = sent->status();
  if (status == 206) co_return std::move(*sent);
  sent->body.cancel();
  if (status == 200) {
    if (!entity_tag) suppress_ranges(*client.range_suppression, url_text);
    co_return std::unexpected(RangeProbeError::unavailable());
  }
  if (status == 416) co_return std::unexpected(RangeProbeError::unavailable());
  if (status >= 400) {
    co_return std::unexpected(RangeProbeError::upstream(UpstreamError::http(HttpFailure::status(status, sent->url))));
  }
  co_return std::unexpected(RangeProbeError::unusable("range request returned a non-206 success"));
}

asio::awaitable<std::expected<RangeProbe, RangeProbeError>> upstream_range_probe(
    const UpstreamClient& client, const std::string& url, std::optional<net::Clock::time_point> deadline) {
  auto sent_outcome = co_await send_range_request(client, url, 0, 0, std::nullopt, deadline);
  auto sent = DIDIZ_CO_TRY(std::move(sent_outcome));
  auto etag = read_strong_etag(sent);
  if (!etag) {
    sent.body.cancel();
    co_return std::unexpected(RangeProbeError::unavailable());
  }
  auto total = parse_content_range(sent.header("content-range"), 0, 0);
  if (!total) {
    sent.body.cancel();
    co_return std::unexpected(std::move(total.error()));
  }
  if (!*total) {
    sent.body.cancel();
    co_return std::unexpected(RangeProbeError::unusable("range probe returned an unknown representation length"));
  }
  auto body = co_await read_exact_body(sent, 1);
  DIDIZ_CO_TRY_VOID(std::move(body));
  co_return RangeProbe{**total, *etag, sent.url};
}

asio::awaitable<std::expected<std::string, RangeProbeError>> upstream_range_request(
    const UpstreamClient& client, const RangeProbe& pin, std::uint64_t start, std::uint64_t end,
    std::uint64_t memory_limit, std::optional<net::Clock::time_point> deadline) {
  if (end < start) {
    co_return std::unexpected(RangeProbeError::unusable("start " + std::to_string(start) + " is after end " +
                                                        std::to_string(end)));
  }
  if (start == 0 && end == UINT64_MAX) co_return std::unexpected(RangeProbeError::unusable("requested range length overflowed"));
  std::uint64_t length = end - start + 1;
  if (length > memory_limit) {
    co_return std::unexpected(RangeProbeError::unusable("requested range of " + std::to_string(length) +
                                                        " bytes exceeds the " + std::to_string(memory_limit) +
                                                        "-byte memory limit"));
  }
  if (end >= pin.length) {
    co_return std::unexpected(RangeProbeError::unusable("range " + std::to_string(start) + "-" + std::to_string(end) +
                                                        " leaves the " + std::to_string(pin.length) +
                                                        "-byte representation"));
  }
  auto sent_outcome = co_await send_range_request(client, pin.url, start, end, pin.entity_tag, deadline);
  auto sent = DIDIZ_CO_TRY(std::move(sent_outcome));
  if (sent.url != pin.url) {
    sent.body.cancel();
    co_return std::unexpected(RangeProbeError::unusable("range response left the pinned URL"));
  }
  if (auto etag = read_strong_etag(sent); etag && *etag != pin.entity_tag) {
    sent.body.cancel();
    co_return std::unexpected(RangeProbeError::unusable("range response carries a different entity tag"));
  }
  auto total = parse_content_range(sent.header("content-range"), start, end);
  if (!total) {
    sent.body.cancel();
    co_return std::unexpected(std::move(total.error()));
  }
  if (!*total || **total != pin.length) {
    sent.body.cancel();
    co_return std::unexpected(RangeProbeError::unusable("range response reports a length other than the pinned " +
                                                        std::to_string(pin.length)));
  }
  co_return co_await read_exact_body(sent, length);
}

}  // namespace didiz::upstream
