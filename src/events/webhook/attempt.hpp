#pragma once
// One attempt to deliver one queued webhook delivery: find its target, sign
// and post the request, classify the answer, schedule a retry or give up, and
// record the outcome in the store (which logs it).
//
// The request is a POST of the stored payload with, in this order, the
// headers content-type "application/json", user-agent "didiz/2026.1010.0",
// x-didiz-event, x-didiz-delivery, x-didiz-timestamp (Unix seconds) and
// x-didiz-signature ("sha256=" and the lowercase hex HMAC-SHA-256, keyed with
// the target's secret, of timestamp "." delivery id "." body). It has 10
// seconds in all; redirects are never followed. A 2xx delivers; a 3xx fails
// at once; other answers and transport failures are retried after 5, 15, 45
// and 135 seconds (or later when Retry-After asks), except 4xx other than 408
// and 429. The target URL is cut from every stored and logged failure text,
// and the secret appears in none.
//
// Thread-safety: the functions are reentrant; deliver_webhook runs as a
// coroutine on any executor.

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "events/webhook/delivery_context.hpp"
#include "net/http_engine.hpp"

namespace didiz::events::webhook {

using storage::meta::WebhookDeliveryOutcome;
using storage::meta::WebhookDeliveryRecord;
using storage::meta::WebhookRetryHint;

inline constexpr std::chrono::seconds kWebhookRequestLimit{10};

// "sha256=" and the hex HMAC-SHA-256 of timestamp "." delivery id "." body.
std::string webhook_signature(std::string_view secret, std::string_view timestamp, std::string_view delivery_id,
                              std::string_view body);

// The signed request of one attempt at `now_unix`.
net::HttpRequest build_webhook_request(const WebhookTarget& target, const WebhookDeliveryRecord& record,
                                       std::int64_t now_unix);

// A Retry-After value: digits (optionally after "+") as a delay in seconds, an
// HTTP date as an absolute time, anything else (or a value with bytes outside
// tab and visible ASCII) as none. White space around it is ignored.
WebhookRetryHint parse_retry_after(std::optional<std::string_view> value);

// The outcome of a failed attempt under the retry schedule (the store's rule).
WebhookDeliveryOutcome schedule_webhook_retry(const WebhookDeliveryRecord& record, std::int64_t now,
                                              const WebhookRetryHint& hint, std::optional<std::uint16_t> status,
                                              std::string message, bool retryable);

// `text` with every occurrence of `url` (and of its form without a trailing
// "/") removed.
std::string without_url(std::string text, std::string_view url);

// An attempt whose outcome could not be stored: the outcome and the error.
using UnsavedOutcome = std::pair<storage::meta::MetaError, WebhookDeliveryOutcome>;
using AttemptResult = std::expected<void, UnsavedOutcome>;

// Records `outcome` on the blocking pool; the store logs the stored result.
boost::asio::awaitable<storage::meta::MetaStatus> record_webhook_outcome(const DeliveryContext& context,
                                                                          WebhookDeliveryOutcome outcome);

// Makes one attempt for `record` and records its outcome.
boost::asio::awaitable<AttemptResult> deliver_webhook(std::shared_ptr<const DeliveryContext> context,
                                                      WebhookDeliveryRecord record);

}  // namespace didiz::events::webhook
