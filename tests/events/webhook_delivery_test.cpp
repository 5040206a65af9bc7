#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "events/webhook/delivery.hpp"
#include "events/webhook_support.hpp"

namespace didiz::events::webhook {
namespace {

using namespace test_support;

class WebhookDeliveryTaskTest : public WebhookWorld {
 protected:
  void TearDown() override {
    if (worker_) {
      auto stopped = run(worker_->stop());
      EXPECT_TRUE(stopped.has_value()) << stopped.error().message();
      worker_.reset();
    }
    WebhookWorld::TearDown();
  }

  void start(const std::shared_ptr<DeliveryContext>& ctx) {
    worker_ = WebhookDeliveryWorker::start(ctx, io_.context().get_executor());
    ASSERT_TRUE(worker_.has_value());
  }

  std::optional<WebhookDeliveryWorker> worker_;
};

TEST_F(WebhookDeliveryTaskTest, TwentyTargetsRunSixteenAttemptsAtOnceAndRefill) {
  std::string plan = "{";
  std::vector<WebhookTarget> targets;
  std::vector<std::string> names;
  for (int i = 0; i < 20; ++i) names.push_back("t" + std::to_string(i));
  for (int i = 0; i < 20; ++i) plan += (i ? "," : "") + std::string(R"("/t)") + std::to_string(i) + R"(":[{"delay":0.4}])";
  plan += "}";
  start_receiver(plan);
  for (const auto& name : names) targets.push_back(target("main", name, url("/" + name)));
  enqueue("main", names);
  auto ctx = context(targets);
  start(ctx);
  ASSERT_TRUE(eventually([&] { return received().size() == 20; }));
  ASSERT_TRUE(eventually([&] { return log_capture().with_message("webhook delivery succeeded").size() >= 20; }));
  std::uint64_t most = 0;
  for (const auto& r : received()) {
    most = std::max(most, r.in_progress);
    EXPECT_TRUE(r.signature_ok);
  }
  EXPECT_EQ(most, 16u);
}

TEST_F(WebhookDeliveryTaskTest, DeliveriesOfOneTargetGoOneAfterAnotherInDueOrder) {
  start_receiver(R"({"/one":[{"delay":0.2}]})");
  auto ctx = context({target("main", "one", url("/one"))});
  for (int i = 0; i < 3; ++i) enqueue("main", {"one"}, "upload", R"({"n":)" + std::to_string(i) + "}");
  start(ctx);
  ASSERT_TRUE(eventually([&] { return received().size() == 3; }));
  auto got = received();
  std::vector<std::string> bodies;
  for (const auto& r : got) {
    EXPECT_EQ(r.in_progress_on_path, 1u);
    bodies.push_back(r.body);
  }
  EXPECT_EQ(bodies, (std::vector<std::string>{R"({"n":0})", R"({"n":1})", R"({"n":2})"}));
}

TEST_F(WebhookDeliveryTaskTest, AnUnsavedOutcomeKeepsItsTargetBusyAndTheTaskBacksOff) {
  start_receiver(R"({"/one":[{"delay":0.3}]})");
  auto ctx = context({target("main", "one", url("/one"))});
  enqueue("main", {"one"}, "upload", R"({"n":0})");
  enqueue("main", {"one"}, "upload", R"({"n":1})");
  log_capture().clear();
  start(ctx);
  ASSERT_TRUE(eventually([&] { return received().size() == 1; }));
  queue_->fail_writes = true;  // the first outcome cannot be stored
  ASSERT_TRUE(eventually(
      [&] { return log_capture().with_message("webhook storage access failed; retrying").size() >= 3; }));
  auto retries = log_capture().with_message("webhook storage access failed; retrying");
  EXPECT_EQ(retries[0].level, log::Level::Warn);
  EXPECT_EQ(retries[0].text("retry_after_ms"), "100");
  EXPECT_EQ(retries[1].text("retry_after_ms"), "200");
  EXPECT_EQ(retries[2].text("retry_after_ms"), "400");
  EXPECT_EQ(retries[0].text("error"), "disk I/O error");
  EXPECT_EQ(received().size(), 1u);  // nothing more went to the busy target
  queue_->fail_writes = false;
  ASSERT_TRUE(eventually([&] { return received().size() == 2; }));
  ASSERT_TRUE(eventually([&] { return log_capture().with_message("webhook delivery succeeded").size() == 2; }));
  auto got = received();
  EXPECT_EQ(got[0].body, R"({"n":0})");  // sent once: its stored outcome came later
  EXPECT_EQ(got[1].body, R"({"n":1})");
}

TEST_F(WebhookDeliveryTaskTest, NoTaskOnAReadOnlyNodeOrWithoutTargetsAndASecondStartOnlyWakes) {
  auto read_only = context({target("main", "one", "http://127.0.0.1:9/")});
  read_only->read_only = true;
  EXPECT_FALSE(WebhookDeliveryWorker::start(read_only, io_.context().get_executor()).has_value());
  EXPECT_FALSE(WebhookDeliveryWorker::start(context({}), io_.context().get_executor()).has_value());

  start_receiver();
  auto ctx = context({target("main", "one", url("/one"))});
  start(ctx);
  ASSERT_TRUE(eventually([&] { return ctx->runtime->wake_up().waiting() == 1; }));  // idle: waits for a wake-up
  enqueue("main", {"one"});
  EXPECT_FALSE(WebhookDeliveryWorker::start(ctx, io_.context().get_executor()).has_value());
  ASSERT_TRUE(eventually([&] { return received().size() == 1; }));
}

TEST_F(WebhookDeliveryTaskTest, ADeliveryStoppedMidAttemptIsSentAgainWithTheSameIdAfterRestart) {
  start_receiver(R"({"/slow":[{"stall":true},{"status":204}]})");
  auto first = context({target("main", "slow", url("/slow"))});
  enqueue("main", {"slow"});
  start(first);
  ASSERT_TRUE(eventually([&] { return received().size() == 1; }));
  auto stopped = run(worker_->stop());
  ASSERT_TRUE(stopped.has_value()) << stopped.error().message();
  worker_.reset();

  auto second = context({target("main", "slow", url("/slow"))});  // the next process start
  start(second);
  ASSERT_TRUE(eventually([&] { return received().size() == 2; }));
  ASSERT_TRUE(eventually([&] { return log_capture().with_message("webhook delivery succeeded").size() >= 1; }));
  auto got = received();
  EXPECT_EQ(got[0].header("x-didiz-delivery"), got[1].header("x-didiz-delivery"));
  EXPECT_FALSE(got[0].header("x-didiz-delivery").empty());
}

}  // namespace
}  // namespace didiz::events::webhook
