#include "driver/retention/export_worker.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace didiz::driver::retention {
namespace {

namespace bounded = core::async::bounded;
namespace oneshot = core::async::oneshot;

struct Exported {
  std::optional<ExportReadiness> readiness;  // none: dropped without a value
  std::vector<std::string> lines;
  std::optional<std::string> error;
};

// Runs the worker on its own thread and collects both channels.
Exported export_with(RetentionPlanRunner plan, std::size_t stop_after = SIZE_MAX) {
  auto [rtx, rrx] = oneshot::channel<ExportReadiness>();
  auto [tx, rx] = bounded::channel<ExportRow>(kExportRowQueue);
  std::thread worker([plan = std::move(plan), rtx = std::move(rtx), tx = std::move(tx)]() mutable {
    run_retention_export_worker(std::move(plan), std::move(rtx), std::move(tx));
  });
  Exported run;
  for (;;) {
    if (run.lines.size() == stop_after) {
      { auto gone = std::move(rx); }
      break;
    }
    auto item = rx.recv_blocking();
    if (!item) break;
    if (!*item) {
      run.error = item->error().message();
      continue;
    }
    run.lines.push_back(**item);
  }
  worker.join();
  auto got = rrx.try_recv();
  if (got && *got) run.readiness = std::move(**got);
  return run;
}

RetentionPlanRunner plan_of(int lines, std::optional<RetentionPlanError> end, bool ready_first = true,
                            bool* stopped_early = nullptr) {
  return [=](const std::atomic<bool>&, const std::function<bool(const RetentionSummary&)>& ready,
             const std::function<bool(std::string)>& row) -> std::expected<void, RetentionPlanError> {
    if (ready_first && !ready(RetentionSummary{1, {2, 3, 4}})) return std::unexpected(RetentionPlanError::interrupted("export request gone"));
    for (int i = 0; i < lines; ++i) {
      if (!row("{\"n\":" + std::to_string(i) + "}\n")) {
        if (stopped_early) *stopped_early = true;
        return std::unexpected(RetentionPlanError::interrupted("export client disconnected"));
      }
    }
    if (end) return std::unexpected(*end);
    return {};
  };
}

TEST(RetentionExportWorker, RoutesEachOutcomeToTheOneListener) {
  // Success: every line in order, a clean end.
  Exported ok = export_with(plan_of(20, std::nullopt));
  ASSERT_TRUE(ok.readiness && *ok.readiness);
  EXPECT_EQ(**ok.readiness, (RetentionSummary{1, {2, 3, 4}}));
  EXPECT_EQ(ok.lines.size(), 20u);
  EXPECT_EQ(ok.lines[19], "{\"n\":19}\n");
  EXPECT_FALSE(ok.error);

  // A failure before readiness goes to the one-shot; nothing streams.
  Exported early = export_with(plan_of(0, RetentionPlanError::store_read("disk I/O error"), false));
  ASSERT_TRUE(early.readiness);
  ASSERT_FALSE(*early.readiness);
  EXPECT_EQ(early.readiness->error().text(), "the retention plan could not read the store: disk I/O error");
  EXPECT_TRUE(early.lines.empty());
  EXPECT_FALSE(early.error);

  // A store read failing after ten lines: the lines, then an error item.
  Exported late = export_with(plan_of(10, RetentionPlanError::store_read("disk I/O error")));
  EXPECT_EQ(late.lines.size(), 10u);
  EXPECT_EQ(late.error, "disk I/O error");

  // A stale cursor after the stream started ends it with an error too.
  Exported stale = export_with(plan_of(3, RetentionPlanError::stale_cursor()));
  EXPECT_EQ(stale.lines.size(), 3u);
  EXPECT_EQ(stale.error, "the plan cursor is stale: the repository changed since it was issued");

  // An interruption after readiness ends the stream without an error item.
  Exported interrupted = export_with(plan_of(2, RetentionPlanError::interrupted("request cancelled")));
  EXPECT_EQ(interrupted.lines.size(), 2u);
  EXPECT_FALSE(interrupted.error);

  // A worker that never becomes ready drops its one-shot without a value.
  Exported silent = export_with(plan_of(0, std::nullopt, false));
  EXPECT_FALSE(silent.readiness);
}

TEST(RetentionExportWorker, AClientThatLeavesStopsThePlan) {
  bool stopped = false;
  Exported gone = export_with(plan_of(10'000, std::nullopt, true, &stopped), 5);
  EXPECT_EQ(gone.lines.size(), 5u);
  EXPECT_TRUE(stopped);
}

TEST(RetentionPlanError, Messages) {
  EXPECT_EQ(RetentionPlanError::interrupted("export worker stopped").text(),
            "the retention plan was interrupted: export worker stopped");
  auto summary = core::codec::read_json<RetentionSummary>(
      R"({"frontier": {"catalog": 2, "policy": 3, "repository": 1, "x": [1]}, "policy_version": 9})");
  ASSERT_TRUE(summary);
  EXPECT_EQ(*summary, (RetentionSummary{9, {1, 2, 3}}));
  EXPECT_EQ(core::codec::read_json<RetentionFrontier>("[4, 5, 6]"), (RetentionFrontier{4, 5, 6}));
  for (const char* bad : {R"({"repository":1,"catalog":2})", R"({"repository":1,"catalog":2,"policy":3,"policy":3})",
                          "[1, 2]", R"({"policy_version":-1,"frontier":[1,2,3]})",
                          R"({"policy_version":1.0,"frontier":[1,2,3]})"}) {
    EXPECT_FALSE(core::codec::read_json<RetentionSummary>(std::string("{\"policy_version\":1,\"frontier\":") + bad + "}") &&
                 core::codec::read_json<RetentionFrontier>(bad))
        << bad;
  }
  EXPECT_EQ(core::codec::write_json(RetentionSummary{1, {2, 3, 4}}),
            R"({"policy_version":1,"frontier":{"repository":2,"catalog":3,"policy":4}})");
}

}  // namespace
}  // namespace didiz::driver::retention
