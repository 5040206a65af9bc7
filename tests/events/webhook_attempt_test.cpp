#include <gtest/gtest.h>

#include "core/text/http_date.hpp"
#include "events/webhook/attempt.hpp"
#include "events/webhook/event.hpp"
#include "events/webhook/runtime.hpp"
#include "events/webhook_support.hpp"

namespace didiz::events::webhook {
namespace {

using namespace test_support;

TEST(WebhookSignature, SignsTimestampDeliveryAndBody) {
  EXPECT_EQ(webhook_signature(kSecret, "1700000000", "wd_000000000000002b", R"({"event":"upload"})"),
            "sha256=113337dfeff05e8347abf2b624a9ff5ff40b72efc9a3284f30342c5531d6176d");
}

TEST(WebhookRetryAfter, DigitsAndHttpDatesOnly) {
  const std::int64_t now = 1700000000;
  meta::WebhookDeliveryRecord first{"wd_1", "i", "t", "upload", "{}", meta::WebhookDeliveryStatus::kPending, 0, now, now,
                                    now, std::nullopt, std::nullopt};
  auto next = [&](std::optional<std::string_view> header) {
    return schedule_webhook_retry(first, now, parse_retry_after(header), 503, "http status 503", true)
        .next_attempt_at_unix;
  };
  const auto max = std::numeric_limits<std::int64_t>::max();
  struct Case {
    std::optional<std::string_view> header;
    std::int64_t expected;
  };
  const std::string in_an_hour = core::text::format_http_date(now + 3600);
  const std::string past = core::text::format_http_date(now - 3600);
  const std::vector<Case> cases = {
      {std::nullopt, now + 5},
      {"120", now + 120},
      {" 120 ", now + 120},
      {"+120", now + 120},
      {"0", now + 5},
      {"3", now + 5},
      {"abc", now + 5},
      {"-5", now + 5},
      {"12\x80", now + 5},
      {"9223372036854775808", max},
      {"18446744073709551615", max},
      {"18446744073709551616", now + 5},  // more digits than fit: none
      {in_an_hour, now + 3600},
      {past, now + 5},
  };
  for (const auto& c : cases) EXPECT_EQ(next(c.header), c.expected) << (c.header ? *c.header : "<none>");
}

TEST(WebhookRuntimeSelection, TargetsFilterEventsAndPrepareQueuesCompactJson) {
  auto filtered = WebhookTarget{"main", "uploads", "http://127.0.0.1/", std::string(kSecret), false, {"upload"}};
  WebhookRuntime runtime({WebhookTarget{"main", "all", "http://127.0.0.1/", std::string(kSecret), true, {}},
                          filtered},
                         nullptr);
  EXPECT_EQ(select_webhook_targets(runtime, "main", "upload"), (std::vector<std::string>{"all", "uploads"}));
  EXPECT_EQ(select_webhook_targets(runtime, "main", "yank"), (std::vector<std::string>{"all"}));
  EXPECT_TRUE(select_webhook_targets(runtime, "other", "upload").empty());
  auto event = validate_webhook_event(
      "pypi.v1", "upload", codec::Value::object({{"created_at", codec::Value::signed_integer(7)}}));
  auto pending = prepare_webhook_event(runtime, "main", event, 7);
  ASSERT_TRUE(pending.has_value());
  EXPECT_EQ(pending->payload, R"({"created_at":7})");
  EXPECT_EQ(pending->targets, (std::vector<std::string>{"all", "uploads"}));
  EXPECT_FALSE(prepare_webhook_event(runtime, "other", event, 7).has_value());
  EXPECT_FALSE(prepare_webhook_event(WebhookRuntime({}, nullptr), "main", event, 7).has_value());
}

TEST(WebhookEventValidationDeathTest, NamesOutsideTheAlphabetAreDefects) {
  EXPECT_DEATH(validate_webhook_event("PyPI.v1", "Bad_Event", codec::Value()), "invalid webhook schema");
  EXPECT_DEATH(validate_webhook_event("pypi.v1", "bad_event", codec::Value()), "invalid webhook event");
  EXPECT_DEATH(validate_webhook_event("pypi.v1", "", codec::Value()), "invalid webhook event");
  EXPECT_EQ(validate_webhook_event("oci.v1", "manifest-push", codec::Value()).event, "manifest-push");
}

class WebhookAttemptTest : public WebhookWorld {
 protected:
  AttemptResult attempt(const std::shared_ptr<DeliveryContext>& ctx, meta::WebhookDeliveryRecord record) {
    return run(deliver_webhook(ctx, std::move(record)));
  }
  std::vector<events::test_support::CapturedEvent> outcomes() {
    auto failed = log_capture().with_message("webhook delivery failed");
    auto ok = log_capture().with_message("webhook delivery succeeded");
    failed.insert(failed.end(), ok.begin(), ok.end());
    return failed;
  }
};

TEST_F(WebhookAttemptTest, SendsTheSixHeadersInOrderSignedAndRecordsTheSuccess) {
  start_receiver();
  auto ctx = context({target("main", "hook", url("/hook"))});
  enqueue("main", {"hook"});
  auto due = claim_all(clock_->now_unix());
  ASSERT_EQ(due.size(), 1u);
  log_capture().clear();
  ASSERT_TRUE(attempt(ctx, due[0]).has_value());
  auto got = received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(got[0].signature_ok);
  EXPECT_EQ(got[0].body, R"({"event":"upload"})");
  std::vector<std::string> ours;
  for (const auto& h : got[0].headers) {
    if (h[0] == "content-type" || h[0] == "user-agent" || h[0].rfind("x-didiz-", 0) == 0) ours.push_back(h[0]);
  }
  EXPECT_EQ(ours, (std::vector<std::string>{"content-type", "user-agent", "x-didiz-event", "x-didiz-delivery",
                                            "x-didiz-timestamp", "x-didiz-signature"}));
  EXPECT_EQ(got[0].header("user-agent"), "didiz/2026.1010.0");
  EXPECT_EQ(got[0].header("content-type"), "application/json");
  EXPECT_EQ(got[0].header("x-didiz-timestamp"), "1700000000");
  EXPECT_EQ(got[0].header("x-didiz-delivery"), due[0].id);
  auto logged = log_capture().with_message("webhook delivery succeeded");
  ASSERT_EQ(logged.size(), 1u);  // logged once, by the store's settle
  EXPECT_EQ(logged[0].text("response_status"), "200");
  EXPECT_TRUE(claim_all(clock_->now_unix() + 1000).empty());
}

TEST_F(WebhookAttemptTest, ClassifiesAnswersIntoRetriesAndFailures) {
  start_receiver(R"({"/moved":[{"status":301,"headers":{"location":"http://127.0.0.1:1/"}}],
                     "/busy":[{"status":503}],
                     "/later":[{"status":503,"headers":{"retry-after":" 120 "}}],
                     "/gone":[{"status":404}]})");
  auto ctx = context({target("main", "moved", url("/moved")), target("main", "busy", url("/busy")),
                      target("main", "later", url("/later")), target("main", "gone", url("/gone"))});
  enqueue("main", {"moved", "busy", "later", "gone"});
  auto due = claim_all(clock_->now_unix());
  ASSERT_EQ(due.size(), 4u);
  log_capture().clear();
  for (auto& record : due) ASSERT_TRUE(attempt(ctx, record).has_value());
  auto by_target = [&](std::string_view name) {
    for (auto& e : outcomes()) {
      if (e.text("target") == name) return e;
    }
    ADD_FAILURE() << "no outcome for " << name;
    return events::test_support::CapturedEvent{};
  };
  const std::int64_t t = clock_->now_unix();
  auto moved = by_target("moved");
  EXPECT_EQ(moved.text("status"), "Failed");
  EXPECT_EQ(moved.text("response_status"), "301");
  EXPECT_EQ(moved.text("last_error"), "webhook target returned redirect 301; redirects are not followed");
  EXPECT_EQ(moved.text("next_attempt_at_unix"), "");
  auto gone = by_target("gone");
  EXPECT_EQ(gone.text("status"), "Failed");
  EXPECT_EQ(gone.text("last_error"), "http status 404");
  auto later = by_target("later");
  EXPECT_EQ(later.text("status"), "Pending");
  EXPECT_EQ(later.text("next_attempt_at_unix"), std::to_string(t + 120));
  auto busy = by_target("busy");
  EXPECT_EQ(busy.text("next_attempt_at_unix"), std::to_string(t + 5));
  EXPECT_EQ(busy.level, log::Level::Warn);
  EXPECT_EQ(received().size(), 4u);  // the redirect was not followed
}

TEST_F(WebhookAttemptTest, FiveFailuresAreSpacedBy5_15_45_135SecondsThenFail) {
  start_receiver(R"({"/busy":[{"status":503}]})");
  auto ctx = context({target("main", "busy", url("/busy"))});
  enqueue("main", {"busy"});
  std::vector<std::int64_t> gaps;
  for (int n = 1; n <= 5; ++n) {
    const std::int64_t t = clock_->now_unix();
    auto due = claim_all(t);
    ASSERT_EQ(due.size(), 1u) << "attempt " << n;
    EXPECT_TRUE(claim_all(t).size() <= 1u);
    log_capture().clear();
    ASSERT_TRUE(attempt(ctx, due[0]).has_value());
    auto logged = outcomes();
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].text("attempts"), std::to_string(n));
    if (n < 5) {
      const std::int64_t next = std::stoll(logged[0].text("next_attempt_at_unix"));
      gaps.push_back(next - t);
      EXPECT_TRUE(claim_all(next - 1).empty());  // not due a second early
      clock_->set(next);
    } else {
      EXPECT_EQ(logged[0].text("status"), "Failed");
      EXPECT_EQ(logged[0].text("attempts"), "5");
    }
  }
  EXPECT_EQ(gaps, (std::vector<std::int64_t>{5, 15, 45, 135}));
  EXPECT_EQ(received().size(), 5u);
  EXPECT_TRUE(claim_all(clock_->now_unix() + 100000).empty());
}

TEST_F(WebhookAttemptTest, RemovedTargetFailsWithoutARequestAndNoTextHoldsTheSecretOrUrl) {
  start_receiver();
  // A port nobody listens on: the receiver's, once it is stopped.
  const std::string dead_url = url("/dead/path");
  auto ctx = context({target("main", "dead", dead_url)});
  enqueue("main", {"dead", "removed"});
  receiver_->stop();
  auto due = claim_all(clock_->now_unix());
  ASSERT_EQ(due.size(), 2u);
  log_capture().clear();
  for (auto& record : due) ASSERT_TRUE(attempt(ctx, record).has_value());
  std::string removed_error, dead_error;
  for (auto& e : outcomes()) {
    (e.text("target") == "removed" ? removed_error : dead_error) = e.text("last_error");
    if (e.text("target") == "dead") {
      EXPECT_EQ(e.text("status"), "Pending");
    }
    if (e.text("target") == "removed") {
      EXPECT_EQ(e.text("status"), "Failed");
      EXPECT_EQ(e.text("attempts"), "1");
      EXPECT_EQ(e.text("response_status"), "");
    }
  }
  EXPECT_EQ(removed_error, "webhook target is not configured");
  EXPECT_FALSE(dead_error.empty());
  // Nothing logged or stored names the target URL or the secret.
  const std::string host_port = dead_url.substr(0, dead_url.find("/dead"));
  for (auto& e : log_capture().all()) {
    for (auto& [name, value] : e.fields) {
      const std::string v = log::plain_text(value);
      EXPECT_EQ(v.find(host_port + "/dead"), std::string::npos) << e.message << " " << name << ": " << v;
      EXPECT_EQ(v.find(kSecret), std::string::npos) << e.message << " " << name;
    }
  }
  auto txn = store_->begin_read();
  ASSERT_TRUE(txn.has_value());
  auto table = txn->open_table(meta::tables::kWebhookDelivery);
  ASSERT_TRUE(table.has_value() && table->has_value());
  auto walked = (*table)->range(std::nullopt, std::nullopt, false, [&](std::string_view, std::string_view v) {
    EXPECT_EQ(v.find(host_port + "/dead"), std::string::npos) << v;
    EXPECT_EQ(v.find(kSecret), std::string::npos);
    return true;
  });
  EXPECT_TRUE(walked.has_value());
}

}  // namespace
}  // namespace didiz::events::webhook
