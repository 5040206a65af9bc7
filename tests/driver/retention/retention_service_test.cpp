#include "driver/retention/retention_service.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <thread>

#include "fake_driver.hpp"
#include "storage/meta/temp_dir.hpp"

namespace didiz::driver::retention {
namespace {

namespace asio = boost::asio;

using test_support::FakeDriver;

class RetentionServiceTest : public ::testing::Test {
 protected:
  RetentionServiceTest()
      : store_(*storage::meta::MetaStore::open(dir_.db())),
        pool_({.threads = 2, .thread_name = "test-export"}),
        service_(RetentionPermits::make(), pool_) {}
  ~RetentionServiceTest() override { pool_.shutdown(); }

  template <class T>
  T run(asio::awaitable<T> body) {
    auto f = asio::co_spawn(io_, std::move(body), asio::use_future);
    while (f.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
      io_.restart();
      io_.run_one_for(std::chrono::milliseconds(5));
    }
    return f.get();
  }
  RetentionPlanParams params() {
    return {1700000000, 1, std::nullopt, "team/catalog", "pypi", build_retention_policy({}, {}, {}), 0};
  }
  std::expected<RetentionExport, RetentionPlanError> start(RetentionPlanParams p) {
    auto permit = service_.try_acquire("team/catalog");
    EXPECT_TRUE(permit);
    // A future needs a default-constructible value.
    auto exporting = [](RetentionService& service, std::shared_ptr<FakeDriver> driver, storage::meta::MetaStore store,
                        RetentionPlanParams p, RetentionPermit permit)
        -> asio::awaitable<std::optional<std::expected<RetentionExport, RetentionPlanError>>> {
      auto answer = co_await service.export_plan(std::move(driver), std::move(store), std::move(p), std::move(permit));
      co_return std::optional<std::expected<RetentionExport, RetentionPlanError>>(std::move(answer));
    };
    return std::move(*run(exporting(service_, driver_, store_, std::move(p), std::move(*permit))));
  }
  // Every line until the stream ends; an error item is kept as "error: <text>".
  std::vector<std::string> drain(RetentionExport& exported) {
    std::vector<std::string> lines;
    for (;;) {
      auto item = exported.lines.recv_blocking();
      if (!item) return lines;
      lines.push_back(*item ? **item : "error: " + item->error().message());
    }
  }
  bool eventually_released() {
    for (int i = 0; i < 2000; ++i) {
      if (service_.permits()->held("team/catalog") == 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  static std::shared_ptr<FakeDriver> make_driver() {
    auto d = std::make_shared<FakeDriver>();
    d->total = 3;
    return d;
  }

  storage::meta::test_support::TempDir dir_;
  storage::meta::MetaStore store_;
  asio::io_context io_;
  core::async::BlockingPool pool_;
  RetentionService service_;
  std::shared_ptr<FakeDriver> driver_ = make_driver();
};

TEST_F(RetentionServiceTest, ExportStreamsTheSummaryThenEveryRecordAndFreesThePermit) {
  auto exported = start(params());  // the limit of 1 does not cut an export
  ASSERT_TRUE(exported) << exported.error().text();
  const std::uint64_t version = build_retention_policy({}, {}, {}).fingerprint;
  EXPECT_EQ(exported->summary, (RetentionSummary{version, {7, 3, 2}}));
  const std::string record = R"({"resource":"r1","artifact":"a.whl","digest":"sha256:00","class":"hosted",)"
                             R"("visibility":"active","bytes":0,"outcome":"retain"})"
                             "\n";
  auto lines = drain(*exported);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], R"({"summary":{"policy_version":)" + std::to_string(version) +
                          R"(,"frontier":{"repository":7,"catalog":3,"policy":2}}})"
                          "\n");
  EXPECT_EQ(lines[2], record);
  // The stream ended after the permit went back.
  EXPECT_EQ(service_.permits()->held("team/catalog"), 0u);
}

TEST_F(RetentionServiceTest, AStaleCursorAnswersBeforeStreamingAndAStoreFailureEndsTheStream) {
  auto p = params();
  p.expected_summary = RetentionSummary{1, {1, 1, 1}};
  auto stale = start(p);
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().kind(), RetentionPlanError::Kind::StaleCursor);
  EXPECT_TRUE(eventually_released());

  driver_->fail_after = true;
  auto failing = start(params());
  ASSERT_TRUE(failing);
  auto lines = drain(*failing);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines.back(), "error: disk I/O error");
}

TEST_F(RetentionServiceTest, AClientThatLeavesStopsThePlanAndFreesTheRepository) {
  driver_->total = 1'000'000;
  auto exported = start(params());
  ASSERT_TRUE(exported);
  ASSERT_TRUE(exported->lines.recv_blocking());  // the summary line
  { auto gone = std::move(exported->lines); }
  EXPECT_TRUE(eventually_released());
  EXPECT_LT(driver_->emitted.load(), 100u);  // stopped at the next line, not at the plan's end
  // Two exports at once, then a third refused; another repository unaffected.
  auto first = service_.try_acquire("team/catalog");
  auto second = service_.try_acquire("team/catalog");
  EXPECT_TRUE(first && second);
  EXPECT_FALSE(service_.try_acquire("team/catalog"));
  EXPECT_TRUE(service_.try_acquire("other"));
}

TEST(RetentionExportLines, RecordLineKeysFollowTheFixedOrder) {
  RetentionDecision d;
  d.resource = "demo";
  d.group = "1.0";
  d.artifact = "demo-1.0.tar.gz";
  d.digest = "sha256:ab";
  d.source = "pypi-mirror";
  d.bytes = 20480;
  d.outcome = RetentionOutcome::Remove;
  d.rule = "age";
  d.retained_groups = {"2.0", "\"q\""};
  d.retention_class = RetentionClass::Trash;
  d.visibility = ArtifactVisibility::Withdrawn;
  EXPECT_EQ(encode_plan_record_line(d),
            R"({"resource":"demo","group":"1.0","artifact":"demo-1.0.tar.gz","digest":"sha256:ab","class":"trash",)"
            R"("visibility":"withdrawn","source":"pypi-mirror","bytes":20480,"outcome":"remove","rule":"age",)"
            R"("retained_groups":["2.0","\"q\""]})"
            "\n");
}

}  // namespace
}  // namespace didiz::driver::retention
