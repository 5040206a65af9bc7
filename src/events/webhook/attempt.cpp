#include "events/webhook/attempt.hpp"

#include <fmt/format.h>

// g++ 12 mistakes Asio's recycled coroutine-frame allocator for a mismatched
// new/delete pair in every coroutine here; the pairing is Asio's own.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <charconv>
#include <limits>

#include "core/http/headers.hpp"
#include "core/text/hex.hpp"
#include "core/text/http_date.hpp"
#include "identity/crypto.hpp"

namespace didiz::events::webhook {

namespace meta = storage::meta;

namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool is_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The transport failure as one line, naming its kind, without the URL or the secret.
std::string failure_text(const net::NetError& error, const WebhookTarget& target) {
  std::string text = fmt::format("webhook request failed ({}): {}", net::to_string(error.kind()), error.message());
  text = without_url(std::move(text), target.url);
  if (!error.url().empty()) text = without_url(std::move(text), error.url());
  if (!target.secret.empty()) {
    for (std::size_t at; (at = text.find(target.secret)) != std::string::npos;) text.erase(at, target.secret.size());
  }
  return text;
}

}  // namespace

std::string webhook_signature(std::string_view secret, std::string_view timestamp, std::string_view delivery_id,
                              std::string_view body) {
  std::string signed_bytes;
  signed_bytes.reserve(timestamp.size() + delivery_id.size() + body.size() + 2);
  signed_bytes.append(timestamp).append(".").append(delivery_id).append(".").append(body);
  return "sha256=" + core::text::hex_encode(identity::crypto::hmac_sha256(secret, signed_bytes));
}

net::HttpRequest build_webhook_request(const WebhookTarget& target, const WebhookDeliveryRecord& record,
                                       std::int64_t now_unix) {
  const std::string timestamp = std::to_string(now_unix);
  net::HttpRequest request;
  request.method = "POST";
  request.url = target.url;
  request.headers = {
      {"content-type", "application/json"},
      {"user-agent", std::string(kWebhookUserAgent)},
      {"x-didiz-event", record.event},
      {"x-didiz-delivery", record.id},
      {"x-didiz-timestamp", timestamp},
      {"x-didiz-signature", webhook_signature(target.secret, timestamp, record.id, record.payload)},
  };
  request.body = net::memory_body(record.payload);
  request.limits.connect = kWebhookRequestLimit;
  request.limits.idle = kWebhookRequestLimit;
  request.limits.deadline = net::Clock::now() + kWebhookRequestLimit;
  request.options.version = net::HttpVersion::kHttp1Only;
  request.options.user_agent = std::string(kWebhookUserAgent);
  return request;
}

WebhookRetryHint parse_retry_after(std::optional<std::string_view> value) {
  if (!value || !core::http::is_visible_ascii(*value)) return std::monostate{};
  std::string_view v = trim(*value);
  std::string_view digits = (!v.empty() && v.front() == '+') ? v.substr(1) : v;
  if (is_digits(digits)) {
    std::uint64_t seconds = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), seconds);
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::monostate{};
    return meta::WebhookRetryDelay{seconds};
  }
  if (auto at = core::text::parse_http_date(v); at && *at >= 0) return meta::WebhookRetryAt{*at};
  return std::monostate{};
}

WebhookDeliveryOutcome schedule_webhook_retry(const WebhookDeliveryRecord& record, std::int64_t now,
                                              const WebhookRetryHint& hint, std::optional<std::uint16_t> status,
                                              std::string message, bool retryable) {
  return meta::failed_webhook_attempt_outcome(record, now, hint, status, std::move(message), retryable);
}

std::string without_url(std::string text, std::string_view url) {
  if (url.empty()) return text;
  for (std::size_t at; (at = text.find(url)) != std::string::npos;) text.erase(at, url.size());
  if (url.size() > 1 && url.back() == '/') return without_url(std::move(text), url.substr(0, url.size() - 1));
  return text;
}

boost::asio::awaitable<meta::MetaStatus> record_webhook_outcome(const DeliveryContext& context,
                                                                 WebhookDeliveryOutcome outcome) {
  std::shared_ptr<WebhookQueue> queue = context.queue;
  auto work = [queue, outcome = std::move(outcome)]() { return queue->settle(outcome); };
  auto ran = co_await context.pool->run(context.store_bound, std::move(work));
  if (!ran) co_return std::unexpected(meta::MetaError::storage(ran.error().to_error().message()));
  co_return std::move(*ran);
}

boost::asio::awaitable<AttemptResult> deliver_webhook(std::shared_ptr<const DeliveryContext> context,
                                                      WebhookDeliveryRecord record) {
  const std::int64_t t0 = context->clock->now_unix();
  WebhookDeliveryOutcome outcome;
  const WebhookTarget* target = context->runtime->find_target(record.index, record.target);
  if (target == nullptr) {
    outcome = schedule_webhook_retry(record, t0, std::monostate{}, std::nullopt, "webhook target is not configured",
                                     false);
  } else {
    net::HttpRequest request = build_webhook_request(*target, record, t0);
    auto answer = co_await context->runtime->client()->send(std::move(request));
    const std::int64_t t1 = context->clock->now_unix();
    if (!answer) {
      outcome = schedule_webhook_retry(record, t1, std::monostate{}, std::nullopt, failure_text(answer.error(), *target),
                                       true);
    } else {
      const int status = answer->status();
      const auto code = static_cast<std::uint16_t>(status);
      if (status >= 200 && status <= 299) {
        outcome = WebhookDeliveryOutcome{record.id, meta::WebhookDeliveryStatus::kDelivered, code, std::nullopt,
                                         std::nullopt, t1};
      } else if (status >= 300 && status <= 399) {
        outcome = schedule_webhook_retry(
            record, t1, std::monostate{}, code,
            fmt::format("webhook target returned redirect {}; redirects are not followed", status), false);
      } else {
        const bool retryable = status < 400 || status > 499 || status == 408 || status == 429;
        outcome = schedule_webhook_retry(record, t1, parse_retry_after(answer->header("retry-after")), code,
                                         fmt::format("http status {}", status), retryable);
      }
      answer->cancel();  // the body is not read
    }
  }
  auto stored = co_await record_webhook_outcome(*context, outcome);
  if (!stored) co_return std::unexpected(UnsavedOutcome{std::move(stored.error()), std::move(outcome)});
  co_return AttemptResult{};
}

}  // namespace didiz::events::webhook
