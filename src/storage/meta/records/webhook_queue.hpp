#pragma once
// The durable webhook queue.
//
// A change queues its events inside its own write transaction, so an event
// exists exactly when its change commits: one `webhook_event` row per event,
// holding one pending delivery per target. The delivery runtime later moves
// each delivery into `webhook_delivery` with a `webhook_due` row keyed by its
// due time, claims due deliveries in due order, and settles every attempt.
// Delivery numbers come from the `serial` row "webhook_delivery" and are never
// handed out twice by committed transactions.
//
// Thread-safety: the store operations run in write transactions of their own;
// enqueue_webhook_event runs in the caller's.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "storage/meta/engine.hpp"

namespace didiz::storage::meta {

class MetaStore;

enum class WebhookDeliveryStatus : std::uint8_t { kPending, kDelivered, kFailed };
// "Pending", "Delivered", "Failed": the names log events print.
std::string_view display_name(WebhookDeliveryStatus status);

struct WebhookDeliveryRecord {
  std::string id;
  std::string index;
  std::string target;
  std::string event;
  std::string payload;  // the JSON body to post, as text
  WebhookDeliveryStatus status = WebhookDeliveryStatus::kPending;
  std::uint16_t attempts = 0;
  std::int64_t created_at_unix = 0;
  std::int64_t updated_at_unix = 0;
  std::optional<std::int64_t> next_attempt_at_unix;
  std::optional<std::uint16_t> response_status;
  std::optional<std::string> last_error;

  friend bool operator==(const WebhookDeliveryRecord&, const WebhookDeliveryRecord&) = default;
  std::string to_json() const;
  static MetaResult<WebhookDeliveryRecord> deserialize(std::string_view bytes);
};

struct WebhookEventRecord {
  std::vector<WebhookDeliveryRecord> deliveries;
  friend bool operator==(const WebhookEventRecord&, const WebhookEventRecord&) = default;
  std::string serialize_deliveries() const;
  static MetaResult<WebhookEventRecord> deserialize(std::string_view bytes);
};

// "wd_" / "we_" and the number as 16 lowercase hex digits.
std::string webhook_delivery_id(std::uint64_t number);
std::string webhook_event_id(std::uint64_t first_delivery);
// The due time with its sign bit flipped, 20 decimal digits, "/" and the id: keys
// sort by due time (negative times first), then by id.
std::string webhook_due_key(std::int64_t due_at, std::string_view delivery_id);
// The due time of a key; none when malformed.
std::optional<std::int64_t> parse_webhook_due_key(std::string_view key);

struct QueuedWebhookEvent {
  std::string index;
  std::vector<std::string> targets;  // at least one
  std::string event;
  std::string payload;
  std::int64_t created_at_unix = 0;
};

// Queues the events in the caller's write transaction. An event without a
// target fails the call (the caller then abandons its transaction).
MetaStatus enqueue_webhook_event(WriteTransaction& txn, const std::vector<QueuedWebhookEvent>& events);

// Moves the last delivery of the first queued event into the delivery tables;
// the moved record, or none when no event is queued. An undecodable event row
// is dropped with a warning rather than blocking the queue.
MetaResult<std::optional<WebhookDeliveryRecord>> move_webhook_delivery(const MetaStore& store);

// Damaged queue rows one due scan removed.
struct WebhookQueueDamage {
  // Due rows whose key does not begin with a due time and "/".
  std::uint64_t malformed_due_keys = 0;
  // Due rows naming no delivery, or a delivery whose next attempt time is
  // absent or not the key's due time (such a row does not make it due).
  std::uint64_t dangling_due_rows = 0;
  // Delivery rows that do not decode, each counted once per scan however many
  // due rows name it.
  std::uint64_t malformed_delivery_records = 0;
  bool any() const { return malformed_due_keys != 0 || dangling_due_rows != 0 || malformed_delivery_records != 0; }
  friend bool operator==(const WebhookQueueDamage&, const WebhookQueueDamage&) = default;
};

// The one WARN "discarding damaged webhook queue rows" (target didiz::webhook)
// with the three counts, zeros included; nothing when every count is zero. Called
// once per scan, after the scan's transaction has committed.
void report_damaged_webhook_rows(const WebhookQueueDamage& damage);

struct DueWebhookScan : WebhookQueueDamage {
  std::vector<WebhookDeliveryRecord> due;  // in due order
};
// (index, target) pairs: the targets that have an attempt in flight.
using WebhookTargetKeys = std::set<std::pair<std::string, std::string>>;

// The deliveries due at or before `now`, at most `limit`, earliest first, at
// most one per (index, target) and none for a target in `busy` (their rows
// stay, so a target gets its deliveries one after another in due order).
// Damaged rows (see WebhookQueueDamage) are deleted in the same transaction and
// reported once after it commits. The taken records are not changed.
MetaResult<DueWebhookScan> scan_due_webhook_deliveries(const MetaStore& store, std::int64_t now, std::size_t limit,
                                                       const WebhookTargetKeys& busy = {});

// The earliest due time of a delivery that a scan would take: the first due row
// whose key reads back and whose delivery exists, decodes and is scheduled at
// that time; none when no row qualifies. Reads only; damaged rows are passed
// over, not deleted.
MetaResult<std::optional<std::int64_t>> next_webhook_due(const MetaStore& store);

struct WebhookDeliveryOutcome {
  std::string id;
  WebhookDeliveryStatus status = WebhookDeliveryStatus::kPending;
  std::optional<std::uint16_t> response_status;
  std::optional<std::string> last_error;
  std::optional<std::int64_t> next_attempt_at_unix;
  std::int64_t updated_at_unix = 0;
  friend bool operator==(const WebhookDeliveryOutcome&, const WebhookDeliveryOutcome&) = default;
};

// Records one attempt: attempts + 1, the outcome's fields, and either a new due
// row (pending) or the end of the delivery (delivered, failed). An id no longer
// queued changes nothing.
MetaStatus settle_webhook_delivery(const MetaStore& store, const WebhookDeliveryOutcome& outcome);

struct WebhookRetryDelay {
  std::uint64_t seconds = 0;
};
struct WebhookRetryAt {
  std::int64_t unix = 0;
};
// The earliest next attempt a failed answer asked for, if any.
using WebhookRetryHint = std::variant<std::monostate, WebhookRetryDelay, WebhookRetryAt>;

inline constexpr std::uint16_t kWebhookMaxAttempts = 5;

// The outcome of a failed attempt under the retry schedule: retried after 5,
// 15, 45 and 135 seconds (or later when the hint asks), failed on the fifth
// failure or on one that may not be retried.
WebhookDeliveryOutcome failed_webhook_attempt_outcome(const WebhookDeliveryRecord& record, std::int64_t now,
                                                      const WebhookRetryHint& hint,
                                                      std::optional<std::uint16_t> response_status,
                                                      std::string error, bool retryable);
// Builds that outcome and settles it; the outcome is handed back with a
// failure so that the caller can settle it again later.
std::expected<WebhookDeliveryOutcome, std::pair<MetaError, WebhookDeliveryOutcome>> record_failed_webhook_attempt(
    const MetaStore& store, const WebhookDeliveryRecord& record, std::int64_t now, const WebhookRetryHint& hint,
    std::optional<std::uint16_t> response_status, std::string error, bool retryable);

}  // namespace didiz::storage::meta
