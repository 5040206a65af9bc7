#include "driver/scheduled_maintenance.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "driver/jobs/job_support.hpp"
#include "driver/repair/artifact_repair_job.hpp"
#include "driver/write_ledger_reap.hpp"
#include "storage/meta/content/artifact_repair.hpp"
#include "storage/meta/temp_dir.hpp"

namespace didiz::driver {
namespace {

namespace asio = boost::asio;

struct CountingReclaimer final : jobs::IdleReclaimer {
  asio::awaitable<std::uint64_t> reclaim_idle(std::shared_ptr<const jobs::JobHost>) const override { co_return 1; }
};
struct CountingFinalizer final : jobs::IntentFinalizer {
  asio::awaitable<std::uint64_t> finalize_admitted(std::shared_ptr<const jobs::JobHost>) const override {
    co_return 1;
  }
};

TEST(ScheduledMaintenance, CacheMaintenanceSubmitsRepairFirstThenEachEcosystemsJobs) {
  jobs::test_support::HostFixture f;
  storage::meta::test_support::TempDir blob_dir;
  std::filesystem::create_directories(blob_dir.path() / storage::blob::kBlobRootDir);
  auto pool = std::make_shared<core::async::BlockingPool>(core::async::BlockingPool::Options{.threads = 2});
  auto blobs = storage::blob::BlobStorage::filesystem(blob_dir.path(), pool);
  f.host->idle_reclaimers.emplace("pypi", std::make_shared<CountingReclaimer>());
  f.host->idle_reclaimers.emplace("container", std::make_shared<CountingReclaimer>());
  f.host->intent_finalizers.emplace("pypi", std::make_shared<CountingFinalizer>());
  jobs::JobScheduler scheduler(f.host, f.io.get_executor(), {});

  auto submitted = submit_cache_maintenance(scheduler, *f.host, blobs);
  std::vector<std::pair<std::string, std::string>> order;
  for (const auto& s : submitted) {
    EXPECT_TRUE(s.admitted.has_value());
    order.emplace_back(s.job->kind(), s.job->scope());
  }
  EXPECT_EQ(order, (std::vector<std::pair<std::string, std::string>>{{"artifact_placement_repair", ""},
                                                                     {"idle_reclaim", "container"},
                                                                     {"idle_reclaim", "pypi"},
                                                                     {"intent_finalize", "pypi"}}));
  auto repair = std::dynamic_pointer_cast<const repair::ArtifactPlacementRepairJob>(submitted.front().job);
  ASSERT_TRUE(repair);
  EXPECT_EQ(repair->batch(), 256u);

  // The ledger schedule's job goes in beside them (another kind).
  auto reap = submit_write_ledger_reap(scheduler);
  EXPECT_TRUE(reap.admitted.has_value());
  EXPECT_EQ(reap.job->kind(), "write_ledger_reap");

  // Let every admitted run end on its own (shutdown would cancel them).
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (scheduler.runs() != 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(scheduler.runs(), 0u);
  f.run(scheduler.shutdown());
  // The repair page ran: its content cursor now names this blob store.
  auto cursor = storage::meta::content::read_artifact_repair_cursor(
      f.host->meta, storage::meta::content::ArtifactRepairDirection::Content);
  ASSERT_TRUE(cursor.has_value());
  EXPECT_EQ(cursor->backend, blobs.identity());
}

}  // namespace
}  // namespace didiz::driver
