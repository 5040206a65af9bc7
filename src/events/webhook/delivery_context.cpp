#include "events/webhook/delivery_context.hpp"

#include "core/try.hpp"

namespace didiz::events::webhook {

namespace meta = storage::meta;

namespace {

class MetaWebhookQueue final : public WebhookQueue {
 public:
  explicit MetaWebhookQueue(meta::MetaStore store) : store_(std::move(store)) {}

  meta::MetaResult<bool> promote() override {
    auto moved = DIDIZ_TRY(meta::move_webhook_delivery(store_));
    return moved.has_value();
  }
  meta::MetaResult<std::vector<meta::WebhookDeliveryRecord>> claim(std::int64_t now, std::size_t limit,
                                                                   const meta::WebhookTargetKeys& busy) override {
    auto scan = DIDIZ_TRY(meta::scan_due_webhook_deliveries(store_, now, limit, busy));
    return std::move(scan.due);
  }
  meta::MetaResult<std::optional<std::int64_t>> next_due() override { return meta::next_webhook_due(store_); }
  meta::MetaStatus settle(const meta::WebhookDeliveryOutcome& outcome) override {
    return meta::settle_webhook_delivery(store_, outcome);
  }

 private:
  meta::MetaStore store_;
};

}  // namespace

std::shared_ptr<WebhookQueue> meta_webhook_queue(meta::MetaStore store) {
  return std::make_shared<MetaWebhookQueue>(std::move(store));
}

}  // namespace didiz::events::webhook
