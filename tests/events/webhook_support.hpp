#pragma once
// The webhook delivery tests' world: a metadata store in a fresh directory, an
// io_context on two threads, a blocking pool, the shared HTTP engine, and a
// receiver of the test's own (peers/webhook_receiver.py) that checks each
// signature with hmac and answers as its plan says.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/async/async_support.hpp"
#include "core/codec/codec.hpp"
#include "events/log_capture.hpp"
#include "events/webhook/delivery.hpp"
#include "fixtures/upstream/peer_process.hpp"
#include "net/http_engine.hpp"
#include "storage/meta/store.hpp"
#include "storage/meta/tables.hpp"
#include "storage/meta/temp_dir.hpp"

namespace didiz::events::webhook::test_support {

namespace asio = boost::asio;
namespace meta = storage::meta;
namespace codec = core::codec;
using namespace std::chrono_literals;

inline constexpr std::string_view kSecret = "0123456789abcdef0123456789abcdef";

struct ReceivedRequest {
  std::string path;
  std::vector<std::vector<std::string>> headers;
  std::string body;
  bool signature_ok = false;
  std::uint64_t in_progress = 0;
  std::uint64_t in_progress_on_path = 0;

  std::string header(std::string_view name) const {
    for (const auto& h : headers) {
      if (h.size() == 2 && h[0] == name) return h[1];
    }
    return {};
  }
};
[[maybe_unused]] constexpr auto describe(codec::Tag<ReceivedRequest>) {
  using R = ReceivedRequest;
  return codec::record<R>("ReceivedRequest", codec::field("path", &R::path), codec::field("headers", &R::headers),
                          codec::field("body", &R::body), codec::field("signature_ok", &R::signature_ok),
                          codec::field("in_progress", &R::in_progress),
                          codec::field("in_progress_on_path", &R::in_progress_on_path));
}

inline bool eventually(const std::function<bool()>& pred, std::chrono::seconds limit = 30s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// The queue of the real store, with switches that make its calls fail.
class FaultyQueue final : public WebhookQueue {
 public:
  explicit FaultyQueue(std::shared_ptr<WebhookQueue> inner) : inner_(std::move(inner)) {}
  std::atomic<bool> fail_writes{false};

  meta::MetaResult<bool> promote() override {
    if (fail_writes) return std::unexpected(refusal());
    return inner_->promote();
  }
  meta::MetaResult<std::vector<meta::WebhookDeliveryRecord>> claim(std::int64_t now, std::size_t limit,
                                                                   const meta::WebhookTargetKeys& busy) override {
    if (fail_writes) return std::unexpected(refusal());
    ++claims;
    return inner_->claim(now, limit, busy);
  }
  meta::MetaResult<std::optional<std::int64_t>> next_due() override { return inner_->next_due(); }
  meta::MetaStatus settle(const meta::WebhookDeliveryOutcome& outcome) override {
    if (fail_writes) return std::unexpected(refusal());
    return inner_->settle(outcome);
  }
  std::atomic<int> claims{0};

 private:
  static meta::MetaError refusal() { return meta::MetaError::storage("disk I/O error"); }
  std::shared_ptr<WebhookQueue> inner_;
};

class WebhookWorld : public ::testing::Test {
 protected:
  void SetUp() override {
    log_capture();
    auto s = meta::MetaStore::open(dir_.db());
    ASSERT_TRUE(s.has_value()) << s.error().text();
    store_.emplace(std::move(*s));
    engine_ = net::HttpEngine::create(io_.context().get_executor());
    queue_ = std::make_shared<FaultyQueue>(meta_webhook_queue(*store_));
  }
  void TearDown() override {
    receiver_.reset();
    engine_.reset();
    io_.join();
  }

  static events::test_support::LogCapture& log_capture() { return events::test_support::log_capture(); }

  // Starts the receiver with `paths` (the plan's "paths" object as JSON).
  void start_receiver(const std::string& paths = "{}") {
    const auto plan = dir_.path() / "plan.json";
    std::ofstream(plan) << R"({"secret":")" << kSecret << R"(","paths":)" << paths << "}";
    log_file_ = dir_.path() / "received.jsonl";
    receiver_.emplace(std::vector<std::string>{"/usr/bin/python3",
                                               std::string(DIDIZ_SOURCE_DIR) + "/tests/events/peers/webhook_receiver.py",
                                               plan.string(), log_file_.string()});
  }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(receiver_->port()) + path;
  }

  std::vector<ReceivedRequest> received() const {
    std::vector<ReceivedRequest> out;
    std::ifstream in(log_file_);
    std::string line;
    while (std::getline(in, line)) {
      auto r = codec::read_json<ReceivedRequest>(line);
      if (r) out.push_back(std::move(*r));
    }
    return out;
  }

  static WebhookTarget target(std::string index, std::string name, std::string url) {
    return WebhookTarget{std::move(index), std::move(name), std::move(url), std::string(kSecret), true, {}};
  }

  std::shared_ptr<DeliveryContext> context(std::vector<WebhookTarget> targets) {
    auto ctx = std::make_shared<DeliveryContext>();
    ctx->queue = queue_;
    ctx->clock = clock_;
    ctx->runtime = std::make_shared<WebhookRuntime>(std::move(targets), engine_);
    ctx->pool = pool_;
    return ctx;
  }

  // Queues one event for `targets` of `index`, as an adapter's commit does.
  void enqueue(const std::string& index, std::vector<std::string> targets, const std::string& event = "upload",
               const std::string& payload = R"({"event":"upload"})") {
    auto txn = store_->begin_write();
    ASSERT_TRUE(txn.has_value());
    ASSERT_TRUE(meta::enqueue_webhook_event(
                    *txn, {meta::QueuedWebhookEvent{index, std::move(targets), event, payload, clock_->now_unix()}})
                    .has_value());
    ASSERT_TRUE(txn->commit().has_value());
  }

  template <class T>
  T run(asio::awaitable<T> task) {
    auto done = std::make_shared<std::promise<T>>();
    auto future = done->get_future();
    auto finish = [done](std::exception_ptr e, T value) {
      if (e) {
        done->set_exception(e);
      } else {
        done->set_value(std::move(value));
      }
    };
    asio::co_spawn(io_.context(), std::move(task), std::move(finish));
    return future.get();
  }

  std::vector<meta::WebhookDeliveryRecord> claim_all(std::int64_t now) {
    while (true) {
      auto moved = queue_->promote();
      EXPECT_TRUE(moved.has_value());
      if (!moved || !*moved) break;
    }
    auto claimed = queue_->claim(now, 16, {});
    EXPECT_TRUE(claimed.has_value());
    return claimed ? *claimed : std::vector<meta::WebhookDeliveryRecord>{};
  }

  meta::test_support::TempDir dir_;
  std::optional<meta::MetaStore> store_;
  core::async::test_support::ThreadedContext io_{2};
  std::shared_ptr<core::async::BlockingPool> pool_ =
      std::make_shared<core::async::BlockingPool>(core::async::BlockingPool::Options{4, "test-blocking"});
  std::shared_ptr<net::HttpEngine> engine_;
  std::shared_ptr<ManualUsageClock> clock_ = std::make_shared<ManualUsageClock>(1700000000);
  std::shared_ptr<FaultyQueue> queue_;
  std::filesystem::path log_file_;
  std::optional<didiz::test_support::PeerProcess> receiver_;
};

}  // namespace didiz::events::webhook::test_support
