#include <gtest/gtest.h>

#include "driver/jobs/history_cleanup.hpp"
#include "driver/jobs/maintenance_jobs.hpp"
#include "driver/jobs/scheduled_job.hpp"
#include "job_support.hpp"
#include "storage/meta/records/job_run.hpp"

namespace didiz::driver::jobs {
namespace {

namespace asio = boost::asio;
namespace meta = storage::meta;

class JobBodiesTest : public ::testing::Test, public test_support::HostFixture {
 protected:
  JobResult run_job(const Job& job, bool cancelled = false) {
    core::async::CancellationToken cancel;
    if (cancelled) cancel.cancel();
    return run(job.run(JobContext{host, cancel, 0}));
  }
  // Adds `n` runs; the first `running` stay running, the rest are finished.
  void add_runs(int n, int running = 0) {
    for (int i = 0; i < n; ++i) {
      auto id = meta::start_job_run(host->meta, "k", "", std::nullopt, 1);
      ASSERT_TRUE(id);
      if (i >= running) {
        ASSERT_TRUE(meta::finish_job_run(host->meta, *id, {}));
      }
    }
  }
  std::vector<meta::JobRunRecord> all_runs() {
    std::vector<meta::JobRunRecord> out;
    std::optional<std::string> cursor;
    do {
      auto page = meta::list_job_runs(host->meta, cursor, 100);
      EXPECT_TRUE(page);
      out.insert(out.end(), page->runs.begin(), page->runs.end());
      cursor = page->next_cursor;
    } while (cursor);
    return out;
  }
};

TEST_F(JobBodiesTest, HistoryCleanupDeletesTheOldestFinishedRowsInPassesOf128) {
  add_runs(1300);
  std::vector<std::uint64_t> passes;
  for (;;) {
    auto n = meta::prune_job_runs_pass(host->meta, 1000);
    ASSERT_TRUE(n);
    if (*n == 0) break;
    passes.push_back(*n);
  }
  EXPECT_EQ(passes, (std::vector<std::uint64_t>{128, 128, 44}));
  auto rows = all_runs();
  ASSERT_EQ(rows.size(), 1000u);
  EXPECT_EQ(rows.back().id, meta::job_run_id(301));  // the newest 1000 remain
}

TEST_F(JobBodiesTest, HistoryCleanupSkipsRunningRowsAndReportsItsTotal) {
  add_runs(30, 10);  // the 10 oldest are running
  auto r = run_job(JobHistoryCleanupJob(20));
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, JobOutcome::succeeded(JobReport{10, 10, 0, 0}));
  auto rows = all_runs();
  ASSERT_EQ(rows.size(), 20u);
  EXPECT_EQ(std::count_if(rows.begin(), rows.end(),
                          [](auto& x) { return x.state == meta::JobRunState::kRunning; }),
            10);
  auto zero = run_job(JobHistoryCleanupJob(0));  // only running rows are left over
  EXPECT_EQ(*zero, JobOutcome::succeeded(JobReport{10, 10, 0, 0}));
  EXPECT_EQ(all_runs().size(), 10u);
  EXPECT_EQ(*run_job(JobHistoryCleanupJob(0), true), JobOutcome::cancelled());
  EXPECT_TRUE(JobHistoryCleanupJob(0).definition().durable_kind == std::nullopt);
}

struct Reclaimer : IdleReclaimer {
  asio::awaitable<std::uint64_t> reclaim_idle(std::shared_ptr<const JobHost>) const override {
    ++calls;
    co_return n;
  }
  std::uint64_t n = 0;
  mutable int calls = 0;
};
struct Refresher : CacheRefresher {
  asio::awaitable<core::Result<RefreshSweep>> refresh_sweep(std::shared_ptr<const JobHost>) const override {
    if (fail) co_return core::fail("upstream unreachable");
    co_return sweep;
  }
  RefreshSweep sweep;
  bool fail = false;
};

TEST_F(JobBodiesTest, MaintenanceJobsReportTheCapabilityAnswer) {
  auto reclaimer = std::make_shared<Reclaimer>();
  IdleReclaimJob reclaim("pypi", reclaimer);
  EXPECT_EQ(reclaim.scope(), "pypi");
  EXPECT_EQ(*run_job(reclaim), JobOutcome::succeeded({}));
  reclaimer->n = 5;
  EXPECT_EQ(*run_job(reclaim), JobOutcome::succeeded(JobReport{5, 5, 0, 0}));
  EXPECT_EQ(*run_job(reclaim, true), JobOutcome::cancelled());
  EXPECT_EQ(reclaimer->calls, 2);  // a cancelled run never calls it

  auto refresher = std::make_shared<Refresher>();
  refresher->sweep = {0, 2};
  CacheRefreshJob refresh("oci", refresher);
  EXPECT_EQ(*run_job(refresh), JobOutcome::succeeded(JobReport{0, 2, 0, 0}));
  refresher->fail = true;
  auto failed = run_job(refresh);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(), "cache_refresh: upstream unreachable");
}

struct Engine : SearchEngine {
  asio::awaitable<core::Result<SearchRebuildCompletion>> rebuild(std::shared_ptr<const JobHost>, std::uint64_t,
                                                                 Progress progress) const override {
    std::uint64_t indexed = 0;
    for (; indexed < 5; ++indexed) {
      if (progress(indexed, 5)) co_return SearchRebuildCompletion{true, indexed};
    }
    co_return SearchRebuildCompletion{false, indexed};
  }
};

TEST_F(JobBodiesTest, SearchRebuildPassesCancellationThroughItsProgress) {
  host->search = std::make_shared<Engine>();
  SearchRebuildJob job(100);
  EXPECT_EQ(*run_job(job), JobOutcome::succeeded(JobReport{5, 5, 0, 0}));
  EXPECT_EQ(*run_job(job, true), JobOutcome::cancelled(JobReport{0, 0, 0, 0}));
}

TEST(JobKindRule, AcceptsAndRefusesByTheNameRule) {
  EXPECT_TRUE(JobKind::parse("a"));
  EXPECT_TRUE(JobKind::parse("cache_refresh-2"));
  EXPECT_TRUE(JobKind::parse(std::string(64, 'z')));
  for (std::string bad : {std::string(), std::string(65, 'z'), std::string("Upper"), std::string("a.b"),
                          std::string("a b")}) {
    auto k = JobKind::parse(bad);
    ASSERT_FALSE(k) << bad;
    EXPECT_EQ(k.error().debug(), "JobKindError(\"" + bad + "\")");
  }
  EXPECT_EQ((JobFailure{std::nullopt, "m", "storage"}).text(), "storage: m");
  EXPECT_EQ(JobOutcome::succeeded(JobReport{1, 2, 0, 0}).debug(),
            "Succeeded(JobReport { processed: 1, changed: 2, quota_released: 0, quota_remaining: 0 })");
}

struct Finalizer : IntentFinalizer {
  asio::awaitable<std::uint64_t> finalize_admitted(std::shared_ptr<const JobHost>) const override { co_return 0; }
};
struct FixedFactory : JobFactory {
  DriverResult<std::shared_ptr<const Job>> build(const JobTimerContext& context) const override {
    if (context.host == nullptr) return std::unexpected(DriverError::ecosystem("no host"));
    return std::make_shared<JobHistoryCleanupJob>(7);
  }
};

TEST_F(JobBodiesTest, ScheduledEntriesBuildThroughTheirFactoryAndCacheMaintenanceExpands) {
  auto refused = instantiate_scheduled_job(CacheMaintenanceEntry{}, JobTimerContext{host});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "cache maintenance expands through installed drivers");
  EXPECT_EQ(refused.error().kind(), DriverError::Kind::kNotInstantiable);
  std::shared_ptr<const JobFactory> factory = std::make_shared<FixedFactory>();
  auto built = instantiate_scheduled_job(factory, JobTimerContext{host});
  ASSERT_TRUE(built);
  EXPECT_EQ((*built)->kind(), "job_history_cleanup");
  auto unbuilt = instantiate_scheduled_job(factory, JobTimerContext{});  // answered unchanged
  ASSERT_FALSE(unbuilt);
  EXPECT_EQ(unbuilt.error().message(), "no host");
  EXPECT_EQ(unbuilt.error().kind(), DriverError::Kind::kEcosystem);

  host->idle_reclaimers["pypi"] = std::make_shared<Reclaimer>();
  host->idle_reclaimers["oci"] = std::make_shared<Reclaimer>();
  host->intent_finalizers["pypi"] = std::make_shared<Finalizer>();
  host->cache_refreshers["oci"] = std::make_shared<Refresher>();
  std::vector<std::pair<std::string, std::string>> expanded;
  for (const auto& job : cache_maintenance_jobs(*host)) expanded.emplace_back(job->kind(), job->scope());
  EXPECT_EQ(expanded, (std::vector<std::pair<std::string, std::string>>{{"idle_reclaim", "oci"},
                                                                        {"idle_reclaim", "pypi"},
                                                                        {"intent_finalize", "pypi"},
                                                                        {"cache_refresh", "oci"}}));
  EXPECT_EQ(IdleReclaimJob("pypi", nullptr).kind().size(), 12u);
}

}  // namespace
}  // namespace didiz::driver::jobs
