// The serve loop's watch over the delivery task: an abnormal end is seen
// without stopping the task, and the later stop answers the same outcome
// without waiting again.
#include <gtest/gtest.h>

#include <stdexcept>

#include "events/webhook/delivery.hpp"
#include "events/webhook_support.hpp"

namespace didiz::events::webhook {
namespace {

using namespace test_support;

// A clock that breaks on first use, ending the delivery task abnormally.
class BrokenClock final : public UsageClock {
 public:
  std::int64_t now_unix() const override { throw std::runtime_error("clock broke"); }
};

TEST_F(WebhookWorld, WatchSeesAnAbnormalEndAndStopAnswersItAgain) {
  start_receiver();
  auto ctx = context({target("main", "one", url("/one"))});
  ctx->clock = std::make_shared<BrokenClock>();
  auto worker = WebhookDeliveryWorker::start(ctx, io_.context().get_executor());
  ASSERT_TRUE(worker.has_value());
  auto seen = run(worker->watch());
  ASSERT_FALSE(seen.has_value());
  EXPECT_EQ(seen.error().message(), "webhook delivery task failed: task failed: clock broke");
  auto stopped = run(worker->stop());
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(stopped.error().message(), seen.error().message());
}

}  // namespace
}  // namespace didiz::events::webhook
