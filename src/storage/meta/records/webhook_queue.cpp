#include "storage/meta/records/webhook_queue.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <set>

#include "core/codec/codec.hpp"
#include "core/try.hpp"
#include "log/log.hpp"
#include "storage/meta/content/stored_json.hpp"
#include "storage/meta/key_encoding.hpp"
#include "storage/meta/store.hpp"
#include "storage/meta/tables.hpp"

namespace didiz::storage::meta {

namespace codec = core::codec;

constexpr auto describe(codec::Tag<WebhookDeliveryStatus>) {
  return codec::unit_enum<WebhookDeliveryStatus>("WebhookDeliveryStatus", "pending", "delivered", "failed");
}
constexpr auto describe(codec::Tag<WebhookDeliveryRecord>) {
  using R = WebhookDeliveryRecord;
  return codec::record<R>("WebhookDeliveryRecord", codec::field("id", &R::id), codec::field("index", &R::index),
                          codec::field("target", &R::target), codec::field("event", &R::event),
                          codec::field("payload", &R::payload), codec::field("status", &R::status),
                          codec::field("attempts", &R::attempts), codec::field("created_at_unix", &R::created_at_unix),
                          codec::field("updated_at_unix", &R::updated_at_unix),
                          codec::field("next_attempt_at_unix", &R::next_attempt_at_unix),
                          codec::field("response_status", &R::response_status),
                          codec::field("last_error", &R::last_error));
}
constexpr auto describe(codec::Tag<WebhookEventRecord>) {
  return codec::record<WebhookEventRecord>("WebhookEventRecord",
                                           codec::field("deliveries", &WebhookEventRecord::deliveries));
}

namespace {

constexpr std::string_view kTarget = "didiz::webhook";
constexpr std::string_view kCounterKey = "webhook_delivery";
constexpr std::uint64_t kSignBit = std::uint64_t{1} << 63;

template <class T>
MetaResult<T> read(std::string_view bytes) {
  return content::decode_stored<T>(bytes);
}

std::string optional_text(const std::optional<std::int64_t>& v) { return v ? std::to_string(*v) : std::string(); }
std::string optional_text(const std::optional<std::uint16_t>& v) { return v ? std::to_string(*v) : std::string(); }

void log_outcome(const WebhookDeliveryRecord& r) {
  const auto level = r.status == WebhookDeliveryStatus::kDelivered ? log::Level::Info : log::Level::Warn;
  const std::string_view message =
      r.status == WebhookDeliveryStatus::kDelivered ? "webhook delivery succeeded" : "webhook delivery failed";
  DIDIZ_EVENT(level, kTarget, message, {"delivery", r.id}, {"index", r.index}, {"target", r.target},
              {"event", r.event}, {"attempts", r.attempts}, {"status", display_name(r.status)},
              {"response_status", optional_text(r.response_status)},
              {"next_attempt_at_unix", optional_text(r.next_attempt_at_unix)},
              {"last_error", r.last_error.value_or(std::string())});
}

std::int64_t saturating_add(std::int64_t t, std::uint64_t seconds) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  if (seconds >= kSignBit) return kMax;
  const auto s = static_cast<std::int64_t>(seconds);
  return t > kMax - s ? kMax : t + s;
}

MetaStatus settle_in_txn(WriteTransaction& txn, const WebhookDeliveryOutcome& outcome,
                         std::optional<WebhookDeliveryRecord>& settled) {
  auto deliveries = DIDIZ_TRY(txn.open_write_table(tables::kWebhookDelivery));
  auto row = DIDIZ_TRY(deliveries.get(outcome.id));
  if (!row) return {};
  auto record = DIDIZ_TRY(WebhookDeliveryRecord::deserialize(*row));
  auto due = DIDIZ_TRY(txn.open_write_table(tables::kWebhookDue));
  if (record.next_attempt_at_unix) {
    DIDIZ_TRY_VOID(due.remove(webhook_due_key(*record.next_attempt_at_unix, record.id)));
  }
  // Attempts saturate: a delivery past 65535 attempts stays at the largest count.
  if (record.attempts != std::numeric_limits<std::uint16_t>::max()) ++record.attempts;
  record.status = outcome.status;
  record.response_status = outcome.response_status;
  record.next_attempt_at_unix = outcome.next_attempt_at_unix;
  record.last_error = outcome.last_error;
  record.updated_at_unix = outcome.updated_at_unix;
  if (record.status != WebhookDeliveryStatus::kPending) {
    DIDIZ_TRY_VOID(deliveries.remove(record.id));
  } else {
    if (auto s = deliveries.insert(record.id, record.to_json()); !s) return s;
    if (record.next_attempt_at_unix) {
      if (auto s = due.insert(webhook_due_key(*record.next_attempt_at_unix, record.id), record.id); !s) return s;
    }
  }
  settled = std::move(record);
  return {};
}

}  // namespace

std::string_view display_name(WebhookDeliveryStatus status) {
  switch (status) {
    case WebhookDeliveryStatus::kPending: return "Pending";
    case WebhookDeliveryStatus::kDelivered: return "Delivered";
    case WebhookDeliveryStatus::kFailed: return "Failed";
  }
  return "Pending";
}

std::string WebhookDeliveryRecord::to_json() const { return codec::write_json(*this); }
MetaResult<WebhookDeliveryRecord> WebhookDeliveryRecord::deserialize(std::string_view bytes) {
  return read<WebhookDeliveryRecord>(bytes);
}
std::string WebhookEventRecord::serialize_deliveries() const { return codec::write_json(*this); }
MetaResult<WebhookEventRecord> WebhookEventRecord::deserialize(std::string_view bytes) {
  return read<WebhookEventRecord>(bytes);
}

std::string webhook_delivery_id(std::uint64_t number) { return fmt::format("wd_{:016x}", number); }
std::string webhook_event_id(std::uint64_t first_delivery) { return fmt::format("we_{:016x}", first_delivery); }

std::string webhook_due_key(std::int64_t due_at, std::string_view delivery_id) {
  return fmt::format("{:020}/{}", static_cast<std::uint64_t>(due_at) ^ kSignBit, delivery_id);
}

std::optional<std::int64_t> parse_webhook_due_key(std::string_view key) {
  auto slash = key.find('/');
  if (slash == std::string_view::npos || slash == 0) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : key.substr(0, slash)) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    if (v > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return static_cast<std::int64_t>(v ^ kSignBit);
}

MetaStatus enqueue_webhook_event(WriteTransaction& txn, const std::vector<QueuedWebhookEvent>& events) {
  if (events.empty()) return {};
  auto serial = DIDIZ_TRY(txn.open_write_table(tables::kSerial));
  auto queue = DIDIZ_TRY(txn.open_write_table(tables::kWebhookEvent));
  for (const auto& event : events) {
    if (event.targets.empty()) {
      return std::unexpected(MetaError::driver_precondition("webhook event requires at least one target"));
    }
    auto stored = DIDIZ_TRY(serial.get_u64(kCounterKey));
    const std::uint64_t first = stored.value_or(0);
    if (event.targets.size() > std::numeric_limits<std::uint64_t>::max() - first) {
      return std::unexpected(MetaError::storage("webhook delivery serial exhausted"));
    }
    if (auto s = serial.insert(kCounterKey, encode_u64(first + event.targets.size())); !s) return s;
    WebhookEventRecord record;
    record.deliveries.reserve(event.targets.size());
    for (std::size_t i = 0; i < event.targets.size(); ++i) {
      record.deliveries.push_back({webhook_delivery_id(first + 1 + i), event.index, event.targets[i], event.event,
                                   event.payload, WebhookDeliveryStatus::kPending, 0, event.created_at_unix,
                                   event.created_at_unix, event.created_at_unix, std::nullopt, std::nullopt});
    }
    if (auto s = queue.insert(webhook_event_id(first + 1), record.serialize_deliveries()); !s) return s;
  }
  return {};
}

MetaResult<std::optional<WebhookDeliveryRecord>> move_webhook_delivery(const MetaStore& store) {
  auto txn = DIDIZ_TRY(store.begin_write());
  auto queue = DIDIZ_TRY(txn.open_write_table(tables::kWebhookEvent));
  std::optional<std::pair<std::string, std::string>> first;
  DIDIZ_TRY_VOID(queue.range(std::nullopt, std::nullopt, false, [&](std::string_view k, std::string_view v) {
    first.emplace(std::string(k), std::string(v));
    return false;
  }));
  if (!first) return std::optional<WebhookDeliveryRecord>{};
  auto event = WebhookEventRecord::deserialize(first->second);
  if (!event || event->deliveries.empty()) {
    DIDIZ_WARN(kTarget, "discarding damaged webhook event row", {"event_id", first->first},
               {"error", event ? std::string("no deliveries") : event.error().text()});
    DIDIZ_TRY_VOID(queue.remove(first->first));
    DIDIZ_TRY_VOID(txn.commit());
    return std::optional<WebhookDeliveryRecord>{};
  }
  WebhookDeliveryRecord moved = std::move(event->deliveries.back());
  event->deliveries.pop_back();
  if (event->deliveries.empty()) {
    DIDIZ_TRY_VOID(queue.remove(first->first));
  } else DIDIZ_TRY_VOID(queue.insert(first->first, event->serialize_deliveries()));
  auto deliveries = DIDIZ_TRY(txn.open_write_table(tables::kWebhookDelivery));
  DIDIZ_TRY_VOID(deliveries.insert(moved.id, moved.to_json()));
  if (moved.next_attempt_at_unix) {
    auto due = DIDIZ_TRY(txn.open_write_table(tables::kWebhookDue));
    DIDIZ_TRY_VOID(due.insert(webhook_due_key(*moved.next_attempt_at_unix, moved.id), moved.id));
  }
  DIDIZ_TRY_VOID(txn.commit());
  return std::optional<WebhookDeliveryRecord>(std::move(moved));
}

MetaResult<DueWebhookScan> scan_due_webhook_deliveries(const MetaStore& store, std::int64_t now, std::size_t limit,
                                                       const WebhookTargetKeys& busy) {
  DueWebhookScan scan;
  auto txn = DIDIZ_TRY(store.begin_write());
  auto due = DIDIZ_TRY(txn.open_write_table(tables::kWebhookDue));
  auto deliveries = DIDIZ_TRY(txn.open_write_table(tables::kWebhookDelivery));
  // Keys after every key of time `now`: the next second's prefix.
  std::optional<Table::Bound> upper;
  if (now != std::numeric_limits<std::int64_t>::max()) upper = Table::Bound{webhook_due_key(now + 1, ""), false};
  std::vector<std::string> damaged_due;
  std::set<std::string> damaged_delivery;
  WebhookTargetKeys claimed_targets;
  // Rows are read a window at a time until `limit` are taken, so rows passed
  // over (damaged ones, or those of a busy or already served target) never
  // hide due deliveries of other targets behind them.
  constexpr std::size_t kWindow = 1024;
  std::optional<Table::Bound> lower;
  std::vector<std::pair<std::string, std::string>> rows;
  for (bool more = true; more && scan.due.size() < limit;) {
    rows.clear();
    DIDIZ_TRY_VOID(due.range(lower, upper, false, [&](std::string_view k, std::string_view v) {
      rows.emplace_back(std::string(k), std::string(v));
      return rows.size() < kWindow;
    }));
    more = rows.size() == kWindow;
    if (!rows.empty()) lower = Table::Bound{rows.back().first, false};
    for (const auto& [key, id] : rows) {
      if (scan.due.size() >= limit) break;
      const auto due_at = parse_webhook_due_key(key);
      if (!due_at) {
        ++scan.malformed_due_keys;
        damaged_due.push_back(key);
        continue;
      }
      if (damaged_delivery.contains(id)) {
        // Its delivery row was already found undecodable and counted; the due
        // row goes with it.
        damaged_due.push_back(key);
        continue;
      }
      auto row = DIDIZ_TRY(deliveries.get(id));
      if (!row) {
        ++scan.dangling_due_rows;
        damaged_due.push_back(key);
        continue;
      }
      auto record = WebhookDeliveryRecord::deserialize(*row);
      if (!record) {
        ++scan.malformed_delivery_records;
        damaged_due.push_back(key);
        damaged_delivery.insert(id);
        continue;
      }
      // A due row that disagrees with its delivery's schedule does not make it
      // due: the delivery keeps its own due row, or has no attempt scheduled.
      if (record->next_attempt_at_unix != due_at) {
        ++scan.dangling_due_rows;
        damaged_due.push_back(key);
        continue;
      }
      // One delivery per target and claim; a busy target's rows wait for it.
      std::pair<std::string, std::string> target_key(record->index, record->target);
      if (busy.contains(target_key) || !claimed_targets.insert(std::move(target_key)).second) continue;
      scan.due.push_back(std::move(*record));
    }
  }
  if (damaged_due.empty()) return scan;
  for (const auto& key : damaged_due) DIDIZ_TRY_VOID(due.remove(key));
  for (const auto& id : damaged_delivery) DIDIZ_TRY_VOID(deliveries.remove(id));
  DIDIZ_TRY_VOID(txn.commit());
  report_damaged_webhook_rows(scan);
  return scan;
}

MetaResult<std::optional<std::int64_t>> next_webhook_due(const MetaStore& store) {
  auto txn = DIDIZ_TRY(store.begin_read());
  auto due = DIDIZ_TRY(txn.open_table(tables::kWebhookDue));
  auto deliveries = DIDIZ_TRY(txn.open_table(tables::kWebhookDelivery));
  if (!due || !deliveries) return std::optional<std::int64_t>{};
  std::optional<std::int64_t> found;
  std::optional<MetaError> failure;
  auto walked = due->range(std::nullopt, std::nullopt, false, [&](std::string_view k, std::string_view id) {
    const auto due_at = parse_webhook_due_key(k);
    if (!due_at) return true;
    auto row = deliveries->get(id);
    if (!row) {
      failure = row.error();
      return false;
    }
    if (!*row) return true;
    auto record = WebhookDeliveryRecord::deserialize(**row);
    if (!record || record->next_attempt_at_unix != due_at) return true;
    found = due_at;
    return false;
  });
  DIDIZ_TRY_VOID(walked);
  if (failure) return std::unexpected(std::move(*failure));
  return found;
}

void report_damaged_webhook_rows(const WebhookQueueDamage& damage) {
  if (!damage.any()) return;
  DIDIZ_WARN(kTarget, "discarding damaged webhook queue rows", {"malformed_due_keys", damage.malformed_due_keys},
             {"dangling_due_rows", damage.dangling_due_rows},
             {"malformed_delivery_records", damage.malformed_delivery_records});
}

MetaStatus settle_webhook_delivery(const MetaStore& store, const WebhookDeliveryOutcome& outcome) {
  std::optional<WebhookDeliveryRecord> settled;
  auto run = [&]() -> MetaStatus {
    auto txn = DIDIZ_TRY(store.begin_write());
    if (auto s = settle_in_txn(txn, outcome, settled); !s) return s;
    if (!settled) return {};
    return txn.commit();
  };
  if (auto s = run(); !s) {
    DIDIZ_ERROR(kTarget, "webhook result update failed", {"error", s.error().text()});
    return s;
  }
  if (settled) log_outcome(*settled);
  return {};
}

WebhookDeliveryOutcome failed_webhook_attempt_outcome(const WebhookDeliveryRecord& record, std::int64_t now,
                                                      const WebhookRetryHint& hint,
                                                      std::optional<std::uint16_t> response_status,
                                                      std::string error, bool retryable) {
  const unsigned attempt = static_cast<unsigned>(record.attempts) + 1;
  WebhookDeliveryOutcome outcome{record.id, WebhookDeliveryStatus::kFailed, response_status, std::move(error),
                                 std::nullopt, now};
  if (retryable && attempt < kWebhookMaxAttempts) {
    std::uint64_t delay = 5;
    for (unsigned k = 1; k < attempt; ++k) delay = std::min<std::uint64_t>(delay * 3, 300);
    const std::int64_t backoff = saturating_add(now, delay);
    std::int64_t hinted = now;
    if (const auto* d = std::get_if<WebhookRetryDelay>(&hint)) hinted = saturating_add(now, d->seconds);
    if (const auto* at = std::get_if<WebhookRetryAt>(&hint)) hinted = at->unix;
    outcome.status = WebhookDeliveryStatus::kPending;
    outcome.next_attempt_at_unix = std::max(backoff, hinted);
  }
  return outcome;
}

std::expected<WebhookDeliveryOutcome, std::pair<MetaError, WebhookDeliveryOutcome>> record_failed_webhook_attempt(
    const MetaStore& store, const WebhookDeliveryRecord& record, std::int64_t now, const WebhookRetryHint& hint,
    std::optional<std::uint16_t> response_status, std::string error, bool retryable) {
  auto outcome = failed_webhook_attempt_outcome(record, now, hint, response_status, std::move(error), retryable);
  if (auto s = settle_webhook_delivery(store, outcome); !s) {
    return std::unexpected(std::make_pair(s.error(), std::move(outcome)));
  }
  return outcome;
}

}  // namespace didiz::storage::meta
