#include "storage/meta/records/webhook_queue.hpp"

#include <gtest/gtest.h>

#include "storage/meta/key_encoding.hpp"
#include "storage/meta/records/fixture.hpp"
#include "storage/meta/store.hpp"
#include "storage/meta/tables.hpp"
#include "storage/meta/temp_dir.hpp"

namespace didiz::storage::meta {
namespace {

using test_support::open_store;
using test_support::table_rows;
using test_support::TempDir;

MetaStatus enqueue(const MetaStore& store, const std::vector<QueuedWebhookEvent>& events) {
  auto txn = store.begin_write();
  if (!txn) return std::unexpected(txn.error());
  if (auto s = enqueue_webhook_event(*txn, events); !s) return s;
  return txn->commit();
}

QueuedWebhookEvent event(std::vector<std::string> targets, std::int64_t at = 1700000000) {
  return {"pypi", std::move(targets), "artifact.published", R"({"a":1})", at};
}

TEST(WebhookRecords, StoredFormsRoundTripByteForByte) {
  const std::vector<std::string> fixtures = {
      R"({"id":"wd_0000000000000001","index":"pypi","target":"ci","event":"e","payload":"{\"a\":1}",)"
      R"("status":"pending","attempts":0,"created_at_unix":-1,"updated_at_unix":0,"next_attempt_at_unix":5,)"
      R"("response_status":null,"last_error":null})",
      R"({"id":"wd_00000000000000ff","index":"i","target":"t","event":"e","payload":"","status":"failed",)"
      R"("attempts":65535,"created_at_unix":1,"updated_at_unix":2,"next_attempt_at_unix":null,)"
      R"("response_status":503,"last_error":"HTTP 503\n"})",
  };
  for (const auto& text : fixtures) {
    auto record = WebhookDeliveryRecord::deserialize(text);
    ASSERT_TRUE(record.has_value()) << record.error().text();
    EXPECT_EQ(record->to_json(), text);
  }
  auto sparse = WebhookDeliveryRecord::deserialize(
      R"({"id":"x","index":"i","target":"t","event":"e","payload":"","status":"delivered","attempts":1,)"
      R"("created_at_unix":1,"updated_at_unix":2})");
  ASSERT_TRUE(sparse.has_value());
  EXPECT_FALSE(sparse->next_attempt_at_unix || sparse->response_status || sparse->last_error);
  auto no_attempts = WebhookDeliveryRecord::deserialize(
      R"({"id":"x","index":"i","target":"t","event":"e","payload":"","status":"pending",)"
      R"("created_at_unix":1,"updated_at_unix":2})");
  ASSERT_FALSE(no_attempts.has_value());
  EXPECT_NE(no_attempts.error().text().find("missing field `attempts`"), std::string::npos);
}

TEST(WebhookRecords, IdsAndDueKeys) {
  EXPECT_EQ(webhook_delivery_id(2), "wd_0000000000000002");
  EXPECT_EQ(webhook_delivery_id(255), "wd_00000000000000ff");
  EXPECT_EQ(webhook_event_id(3), "we_0000000000000003");
  EXPECT_EQ(webhook_due_key(1700000000, "wd_0000000000000001"), "09223372038554775808/wd_0000000000000001");
  EXPECT_EQ(webhook_due_key(0, "x"), "09223372036854775808/x");
  EXPECT_EQ(webhook_due_key(-1, "x"), "09223372036854775807/x");
  EXPECT_LT(webhook_due_key(-1, "x"), webhook_due_key(0, "x"));
  EXPECT_LT(webhook_due_key(7, "wd_1"), webhook_due_key(7, "wd_2"));
  for (std::int64_t t : {std::int64_t{0}, std::int64_t{-1}, INT64_MIN, INT64_MAX, std::int64_t{1700000000}}) {
    EXPECT_EQ(parse_webhook_due_key(webhook_due_key(t, "wd_1")), t);
  }
  for (std::string_view bad : {"123", "/wd_1", "12a/wd_1", "99999999999999999999/wd_1"}) {
    EXPECT_EQ(parse_webhook_due_key(bad), std::nullopt) << bad;
  }
}

TEST(WebhookQueue, EnqueueNumbersDeliveriesAndRefusesAnEventWithoutTargets) {
  TempDir dir;
  auto store = open_store(dir);
  ASSERT_TRUE(enqueue(store, {}).has_value());
  EXPECT_TRUE(table_rows(store, tables::kSerial).empty());

  ASSERT_TRUE(enqueue(store, {event({"a", "b"}), event({"c"})}).has_value());
  auto events = table_rows(store, tables::kWebhookEvent);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].first, "we_0000000000000001");
  EXPECT_EQ(events[1].first, "we_0000000000000003");
  auto first = WebhookEventRecord::deserialize(events[0].second);
  ASSERT_TRUE(first.has_value());
  ASSERT_EQ(first->deliveries.size(), 2u);
  EXPECT_EQ(first->deliveries[1].id, "wd_0000000000000002");
  EXPECT_EQ(first->deliveries[1].target, "b");
  EXPECT_EQ(first->deliveries[1].next_attempt_at_unix, 1700000000);
  EXPECT_EQ(first->deliveries[1].updated_at_unix, 1700000000);
  EXPECT_EQ(first->deliveries[1].attempts, 0);
  EXPECT_EQ(first->serialize_deliveries(), events[0].second);

  auto refused = enqueue(store, {event({"d"}), event({})});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), MetaErrorKind::DriverPrecondition);
  EXPECT_NE(refused.error().text().find("webhook event requires at least one target"), std::string::npos);
  EXPECT_EQ(table_rows(store, tables::kWebhookEvent).size(), 2u);
  EXPECT_EQ(table_rows(store, tables::kSerial), (std::vector<std::pair<std::string, std::string>>{
                                              {"webhook_delivery", encode_u64(3)}}));
}

TEST(WebhookQueue, DeliveriesMoveClaimAndSettle) {
  TempDir dir;
  auto store = open_store(dir);
  ASSERT_TRUE(enqueue(store, {event({"a", "b"}, 100)}).has_value());
  auto moved = move_webhook_delivery(store);
  ASSERT_TRUE(moved.has_value() && moved->has_value());
  EXPECT_EQ((*moved)->id, "wd_0000000000000002");  // the last of the list moves first
  EXPECT_EQ(table_rows(store, tables::kWebhookEvent).size(), 1u);
  ASSERT_TRUE(move_webhook_delivery(store)->has_value());
  EXPECT_TRUE(table_rows(store, tables::kWebhookEvent).empty());
  EXPECT_FALSE(move_webhook_delivery(store)->has_value());
  EXPECT_EQ(table_rows(store, tables::kWebhookDue).size(), 2u);

  EXPECT_TRUE(scan_due_webhook_deliveries(store, 99, 10)->due.empty());
  auto due = scan_due_webhook_deliveries(store, 100, 10);
  ASSERT_TRUE(due.has_value());
  ASSERT_EQ(due->due.size(), 2u);
  EXPECT_EQ(due->due[0].id, "wd_0000000000000001");

  // A retry replaces the due row; settling twice counts two attempts.
  auto retried = record_failed_webhook_attempt(store, due->due[0], 200, {}, 503, "HTTP 503", true);
  ASSERT_TRUE(retried.has_value());
  EXPECT_EQ(retried->next_attempt_at_unix, 205);
  ASSERT_TRUE(settle_webhook_delivery(store, {due->due[0].id, WebhookDeliveryStatus::kPending, std::nullopt,
                                              std::nullopt, 300, 210})
                  .has_value());
  auto deliveries = table_rows(store, tables::kWebhookDelivery);
  ASSERT_EQ(deliveries.size(), 2u);
  auto record = WebhookDeliveryRecord::deserialize(deliveries[0].second);
  EXPECT_EQ(record->attempts, 2);
  EXPECT_EQ(record->last_error, std::nullopt);  // cleared by the second outcome
  EXPECT_EQ(record->response_status, std::nullopt);
  auto due_rows = table_rows(store, tables::kWebhookDue);
  ASSERT_EQ(due_rows.size(), 2u);
  EXPECT_EQ(due_rows[1].first, webhook_due_key(300, "wd_0000000000000001"));

  // Final outcomes remove the delivery and its due row.
  ASSERT_TRUE(settle_webhook_delivery(store, {"wd_0000000000000001", WebhookDeliveryStatus::kDelivered, 200,
                                              std::nullopt, std::nullopt, 301})
                  .has_value());
  ASSERT_TRUE(record_failed_webhook_attempt(store, due->due[1], 302, {}, std::nullopt, "refused", false).has_value());
  EXPECT_TRUE(table_rows(store, tables::kWebhookDelivery).empty());
  EXPECT_TRUE(table_rows(store, tables::kWebhookDue).empty());

  // An id no longer queued changes nothing.
  EXPECT_TRUE(settle_webhook_delivery(store, {"wd_0000000000000009", WebhookDeliveryStatus::kDelivered, 200,
                                              std::nullopt, std::nullopt, 303})
                  .has_value());
}

TEST(WebhookQueue, RetrySchedule) {
  struct Case {
    std::uint16_t attempts;
    WebhookRetryHint hint;
    bool retryable;
    std::optional<std::int64_t> next;  // none: failed for good
  };
  const std::int64_t now = 1000;
  const std::vector<Case> cases = {
      {0, {}, true, 1005},
      {1, {}, true, 1015},
      {2, {}, true, 1045},
      {3, {}, true, 1135},
      {4, {}, true, std::nullopt},
      {0, {}, false, std::nullopt},
      {0, WebhookRetryAt{2000}, true, 2000},
      {0, WebhookRetryAt{1001}, true, 1005},
      {1, WebhookRetryDelay{60}, true, 1060},
      {1, WebhookRetryDelay{UINT64_MAX}, true, INT64_MAX},
  };
  for (const auto& c : cases) {
    WebhookDeliveryRecord record{"wd_1", "i", "t", "e", "", WebhookDeliveryStatus::kPending, c.attempts, 0, 0, 0, {}, {}};
    auto outcome = failed_webhook_attempt_outcome(record, now, c.hint, 500, "boom", c.retryable);
    EXPECT_EQ(outcome.next_attempt_at_unix, c.next) << c.attempts;
    EXPECT_EQ(outcome.status, c.next ? WebhookDeliveryStatus::kPending : WebhookDeliveryStatus::kFailed);
    EXPECT_EQ(outcome.updated_at_unix, now);
    EXPECT_EQ(outcome.last_error, "boom");
  }
}

TEST(WebhookQueue, DamagedRowsAreDroppedByTheDueScan) {
  TempDir dir;
  auto store = open_store(dir);
  ASSERT_TRUE(enqueue(store, {event({"a"}, 10)}).has_value());
  ASSERT_TRUE(move_webhook_delivery(store)->has_value());
  {
    auto txn = store.begin_write();
    auto due = txn->open_write_table(tables::kWebhookDue);
    ASSERT_TRUE(due->insert("0000x/wd_zz", "wd_zz").has_value());
    ASSERT_TRUE(due->insert(webhook_due_key(5, "wd_gone"), "wd_gone").has_value());
    ASSERT_TRUE(due->insert(webhook_due_key(6, "wd_bad"), "wd_bad").has_value());
    ASSERT_TRUE(txn->open_write_table(tables::kWebhookDelivery)->insert("wd_bad", "{").has_value());
    ASSERT_TRUE(txn->commit().has_value());
  }
  auto scan = scan_due_webhook_deliveries(store, 10, 10);
  ASSERT_TRUE(scan.has_value()) << scan.error().text();
  ASSERT_EQ(scan->due.size(), 1u);
  EXPECT_EQ(scan->malformed_due_keys, 1u);
  EXPECT_EQ(scan->dangling_due_rows, 1u);
  EXPECT_EQ(scan->malformed_delivery_records, 1u);
  EXPECT_EQ(table_rows(store, tables::kWebhookDue).size(), 1u);
  EXPECT_EQ(table_rows(store, tables::kWebhookDelivery).size(), 1u);
}

TEST(WebhookQueue, DueRowsThatDisagreeWithTheirDeliveryAreDanglingAndABadRecordCountsOnce) {
  TempDir dir;
  auto store = open_store(dir);
  ASSERT_TRUE(enqueue(store, {event({"a", "b"}, 10)}).has_value());
  auto first = move_webhook_delivery(store).value().value();
  auto second = move_webhook_delivery(store).value().value();
  // `first` is rescheduled to 20; `second` has no attempt scheduled any more.
  WebhookDeliveryRecord unscheduled = second;
  unscheduled.next_attempt_at_unix.reset();
  {
    auto txn = store.begin_write();
    auto due = txn->open_write_table(tables::kWebhookDue);
    auto deliveries = txn->open_write_table(tables::kWebhookDelivery);
    WebhookDeliveryRecord later = first;
    later.next_attempt_at_unix = 20;
    ASSERT_TRUE(deliveries->insert(first.id, later.to_json()).has_value());
    ASSERT_TRUE(due->insert(webhook_due_key(20, first.id), first.id).has_value());
    ASSERT_TRUE(deliveries->insert(second.id, unscheduled.to_json()).has_value());
    // Two due rows naming one undecodable delivery.
    ASSERT_TRUE(deliveries->insert("wd_bad", "{").has_value());
    ASSERT_TRUE(due->insert(webhook_due_key(3, "wd_bad"), "wd_bad").has_value());
    ASSERT_TRUE(due->insert(webhook_due_key(4, "wd_bad"), "wd_bad").has_value());
    ASSERT_TRUE(txn->commit().has_value());
  }
  // Due rows left: first@10 (stale), second@10 (unscheduled), first@20, two for wd_bad.
  auto scan = scan_due_webhook_deliveries(store, 15, 10);
  ASSERT_TRUE(scan.has_value()) << scan.error().text();
  EXPECT_TRUE(scan->due.empty()) << "neither delivery is due at 15";
  EXPECT_EQ(static_cast<const WebhookQueueDamage&>(*scan), (WebhookQueueDamage{0, 2, 1}));
  EXPECT_EQ(table_rows(store, tables::kWebhookDue).size(), 1u) << "only the row at 20 stays";
  EXPECT_EQ(table_rows(store, tables::kWebhookDelivery).size(), 2u) << "both good deliveries stay";

  auto at20 = scan_due_webhook_deliveries(store, 20, 10);
  ASSERT_TRUE(at20.has_value());
  ASSERT_EQ(at20->due.size(), 1u);
  EXPECT_EQ(at20->due[0].id, first.id);
  EXPECT_FALSE(at20->any());
}

}  // namespace
}  // namespace didiz::storage::meta
