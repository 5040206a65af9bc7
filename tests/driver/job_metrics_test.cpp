#include "driver/jobs/job_metrics.hpp"

#include <gtest/gtest.h>

namespace didiz::driver::jobs {
namespace {

TEST(JobMetrics, RendersTheHeaderThenEveryKindInOrder) {
  JobCounters counters;
  std::string empty;
  counters.render(empty);
  EXPECT_EQ(empty.size(), 441u);
  EXPECT_EQ(empty, kJobMetricsHeader);

  counters.update("b", [](JobKindCounters& c) { c.running = -1; });
  counters.update("a", [](JobKindCounters& c) {
    c.started = 3;
    c.succeeded = 2;
    c.rejected_queue_full = 1;
  });
  std::string text;
  counters.render(text);
  EXPECT_EQ(text.substr(441),
            "didiz_jobs_started_total{kind=\"a\"} 3\n"
            "didiz_jobs_finished_total{kind=\"a\",outcome=\"succeeded\"} 2\n"
            "didiz_jobs_finished_total{kind=\"a\",outcome=\"failed\"} 0\n"
            "didiz_jobs_finished_total{kind=\"a\",outcome=\"cancelled\"} 0\n"
            "didiz_jobs_rejected_total{kind=\"a\",reason=\"conflict\"} 0\n"
            "didiz_jobs_rejected_total{kind=\"a\",reason=\"queue_full\"} 1\n"
            "didiz_jobs_running{kind=\"a\"} 0\n"
            "didiz_jobs_started_total{kind=\"b\"} 0\n"
            "didiz_jobs_finished_total{kind=\"b\",outcome=\"succeeded\"} 0\n"
            "didiz_jobs_finished_total{kind=\"b\",outcome=\"failed\"} 0\n"
            "didiz_jobs_finished_total{kind=\"b\",outcome=\"cancelled\"} 0\n"
            "didiz_jobs_rejected_total{kind=\"b\",reason=\"conflict\"} 0\n"
            "didiz_jobs_rejected_total{kind=\"b\",reason=\"queue_full\"} 0\n"
            "didiz_jobs_running{kind=\"b\"} -1\n");
}

TEST(JobMetrics, InstalledCountersRenderThroughTheMetricsRegistry) {
  auto counters = std::make_shared<JobCounters>();
  state::MetricsRendererRegistry registry;
  install_job_metrics(registry, counters);
  counters->update("search_rebuild", [](JobKindCounters& c) { c.started = 1; });
  std::string scraped, direct;
  registry.render_all(scraped);
  counters->render(direct);
  EXPECT_EQ(scraped, direct);
  EXPECT_NE(scraped.find("didiz_jobs_started_total{kind=\"search_rebuild\"} 1\n"), std::string::npos);
}

}  // namespace
}  // namespace didiz::driver::jobs
