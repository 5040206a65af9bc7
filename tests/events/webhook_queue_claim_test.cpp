#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "events/log_capture.hpp"
#include "storage/meta/key_encoding.hpp"
#include "storage/meta/records/webhook_queue.hpp"
#include "storage/meta/store.hpp"
#include "storage/meta/tables.hpp"
#include "storage/meta/temp_dir.hpp"

namespace didiz::storage::meta {
namespace {

// The claim and next-due operations the delivery task relies on, on a real store.
class WebhookClaimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = MetaStore::open(dir_.db());
    ASSERT_TRUE(s.has_value()) << s.error().text();
    store_.emplace(std::move(*s));
  }
  void enqueue(std::vector<std::string> targets, std::int64_t at) {
    auto txn = store_->begin_write();
    ASSERT_TRUE(txn.has_value());
    ASSERT_TRUE(enqueue_webhook_event(*txn, {QueuedWebhookEvent{"main", std::move(targets), "upload", "{}", at}})
                    .has_value());
    ASSERT_TRUE(txn->commit().has_value());
    while (true) {
      auto moved = move_webhook_delivery(*store_);
      ASSERT_TRUE(moved.has_value());
      if (!*moved) break;
    }
  }
  std::vector<std::string> claim(std::int64_t now, std::size_t limit, const WebhookTargetKeys& busy = {}) {
    auto scan = scan_due_webhook_deliveries(*store_, now, limit, busy);
    EXPECT_TRUE(scan.has_value());
    std::vector<std::string> out;
    if (scan) {
      for (const auto& r : scan->due) out.push_back(r.target + "@" + std::to_string(*r.next_attempt_at_unix));
    }
    return out;
  }

  test_support::TempDir dir_;
  std::optional<MetaStore> store_;
};

TEST_F(WebhookClaimTest, TakesOnePerTargetSkipsBusyTargetsAndKeepsTheirRows) {
  enqueue({"a", "b"}, 100);
  enqueue({"a", "c"}, 101);
  enqueue({"a"}, 102);
  EXPECT_EQ(claim(200, 16), (std::vector<std::string>{"a@100", "b@100", "c@101"}));
  EXPECT_EQ(claim(200, 16, {{"main", "a"}}), (std::vector<std::string>{"b@100", "c@101"}));
  EXPECT_EQ(claim(200, 2), (std::vector<std::string>{"a@100", "b@100"}));
  EXPECT_EQ(claim(100, 16), (std::vector<std::string>{"a@100", "b@100"}));  // c is not due yet
  EXPECT_EQ(next_webhook_due(*store_).value(), std::optional<std::int64_t>(100));
}

TEST_F(WebhookClaimTest, ABacklogOfOneTargetDoesNotHideOtherTargets) {
  {
    // More due rows of one target than a claim reads at once, written straight
    // into the delivery tables (promoting them one by one would take a
    // transaction each).
    auto txn = store_->begin_write();
    ASSERT_TRUE(txn.has_value());
    auto deliveries = txn->open_write_table(tables::kWebhookDelivery);
    auto due = txn->open_write_table(tables::kWebhookDue);
    ASSERT_TRUE(deliveries.has_value() && due.has_value());
    for (std::uint64_t n = 1; n <= 1100; ++n) {
      WebhookDeliveryRecord r{webhook_delivery_id(n), "main", "slow", "upload", "{}",
                              WebhookDeliveryStatus::kPending, 0, 100, 100, 100, std::nullopt, std::nullopt};
      ASSERT_TRUE(deliveries->insert(r.id, r.to_json()).has_value());
      ASSERT_TRUE(due->insert(webhook_due_key(100, r.id), r.id).has_value());
    }
    auto serial = txn->open_write_table(tables::kSerial);
    ASSERT_TRUE(serial.has_value());
    ASSERT_TRUE(serial->insert("webhook_delivery", encode_u64(1100)).has_value());
    ASSERT_TRUE(txn->commit().has_value());
  }
  enqueue({"other"}, 101);
  EXPECT_EQ(claim(200, 16, {{"main", "slow"}}), (std::vector<std::string>{"other@101"}));
  EXPECT_EQ(claim(200, 16), (std::vector<std::string>{"slow@100", "other@101"}));
}

TEST_F(WebhookClaimTest, NextDuePassesOverRowsThatDoNotMatchTheirDelivery) {
  EXPECT_EQ(next_webhook_due(*store_).value(), std::nullopt);
  enqueue({"a"}, 500);
  {
    auto txn = store_->begin_write();
    ASSERT_TRUE(txn.has_value());
    auto due = txn->open_write_table(tables::kWebhookDue);
    ASSERT_TRUE(due.has_value());
    ASSERT_TRUE(due->insert(webhook_due_key(10, "wd_0000000000000001"), "wd_0000000000000001").has_value());
    ASSERT_TRUE(due->insert(webhook_due_key(20, "wd_00000000000000ff"), "wd_00000000000000ff").has_value());
    ASSERT_TRUE(due->insert("garbage", "wd_0000000000000001").has_value());
    ASSERT_TRUE(txn->commit().has_value());
  }
  EXPECT_EQ(next_webhook_due(*store_).value(), std::optional<std::int64_t>(500));
  // The claim removes the stale rows and takes the delivery at its own time.
  EXPECT_EQ(claim(1000, 16), (std::vector<std::string>{"a@500"}));
  EXPECT_EQ(claim(1000, 16), (std::vector<std::string>{"a@500"}));
}

}  // namespace
}  // namespace didiz::storage::meta
