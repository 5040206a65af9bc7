#include "driver/write_ledger_reap.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "driver/jobs/job_support.hpp"
#include "storage/meta/content/ingress_intent.hpp"
#include "storage/meta/content/operation_outcome.hpp"
#include "storage/meta/records/quota.hpp"
#include "storage/meta/tables.hpp"
#include "storage/meta/temp_dir.hpp"

namespace didiz::driver {
namespace {

namespace meta = storage::meta;
namespace content = storage::meta::content;
using jobs::JobOutcome;
using jobs::JobReport;

constexpr std::int64_t kNow = 1'700'000'000;

// Writes intents straight into the ledger: `phase` at `updated`.
void put_intents(const meta::MetaStore& store, int n, content::IntentPhase phase, std::int64_t updated,
                 std::uint32_t refusals = 0) {
  auto txn = store.begin_write();
  auto intents = *txn->open_write_table(meta::tables::kIngressIntent);
  for (int i = 0; i < n; ++i) {
    content::StagedIntent intent{phase, "pypi/main", static_cast<std::uint64_t>(i), "d", 1, {}, refusals, updated};
    ASSERT_TRUE(intents.insert(fmt::format("i{:04}", i), intent.to_json()));
  }
  ASSERT_TRUE(txn->commit());
}

void reserve(const meta::MetaStore& store, int n, std::int64_t at) {
  for (int i = 0; i < n; ++i) {
    meta::QuotaReservationRequest req{"main", "sha256:" + std::string(64, static_cast<char>('a' + i)), std::nullopt,
                                      std::nullopt, 10, at};
    ASSERT_TRUE(meta::reserve_quota(store, req, {}, std::nullopt).has_value());
  }
}

struct Run {
  jobs::JobResult result;
  int clock_reads = 0;
};

Run reap(const meta::MetaStore& store, std::uint64_t batch, bool cancelled = false) {
  Run run;
  run.result = reap_write_ledger(
      store, batch, [&] { ++run.clock_reads; return kNow; }, [cancelled] { return cancelled; });
  return run;
}

TEST(WriteLedgerReap, SweepsInBatchesUntilOneChangesNothingThenRepairsQuota) {
  meta::test_support::TempDir dir;
  auto store = *meta::MetaStore::open(dir.db());
  put_intents(store, 300, content::IntentPhase::Admitted, kNow - 3600);
  reserve(store, 3, kNow - 3600);  // abandoned an hour ago: released
  reserve(store, 1, kNow - 3599);  // too young: neither released nor counted
  auto run = reap(store, 128);
  ASSERT_TRUE(run.result) << run.result.error().text();
  // Sweeps of 128, 128, 44 and an empty fourth, then the quota cutoff.
  EXPECT_EQ(run.clock_reads, 5);
  EXPECT_EQ(*run.result, JobOutcome::succeeded(JobReport{303, 303, 3, 0}));

  // Batch 1: the quota repair releases one and reports the rest remaining.
  meta::test_support::TempDir other;
  auto store2 = *meta::MetaStore::open(other.db());
  reserve(store2, 3, kNow - 7200);
  auto small = reap(store2, 1);
  ASSERT_TRUE(small.result);
  EXPECT_EQ(*small.result, JobOutcome::succeeded(JobReport{3, 1, 1, 2}));
}

TEST(WriteLedgerReap, AnExpiredIntentIsNotReapedInTheSameRun) {
  meta::test_support::TempDir dir;
  auto store = *meta::MetaStore::open(dir.db());
  put_intents(store, 2, content::IntentPhase::Pending, kNow - 3600, 3);
  auto run = reap(store, 128);
  ASSERT_TRUE(run.result);
  EXPECT_EQ(run.result->report, (JobReport{2, 2, 0, 0}));
  EXPECT_EQ(run.clock_reads, 3);  // a sweep that expires two, an empty one, the cutoff
  auto txn = store.begin_read();
  auto row = *(*txn->open_table(meta::tables::kIngressIntent))->get("i0000");
  ASSERT_TRUE(row.has_value());
  EXPECT_EQ(content::StagedIntent::from_json(*row)->phase, content::IntentPhase::Expired);
}

TEST(WriteLedgerReap, CancelledBeforeTheFirstSweepOpensNoTransaction) {
  meta::test_support::TempDir dir;
  auto store = *meta::MetaStore::open(dir.db());
  put_intents(store, 5, content::IntentPhase::Admitted, 0);
  auto run = reap(store, 128, true);
  ASSERT_TRUE(run.result);
  EXPECT_EQ(*run.result, JobOutcome::cancelled(JobReport{}));
  EXPECT_EQ(run.clock_reads, 0);
  auto txn = store.begin_read();
  EXPECT_TRUE((*(*txn->open_table(meta::tables::kIngressIntent))->get("i0004")).has_value());
}

TEST(WriteLedgerReap, ReadOnlyAndCorruptStoresFailWithCodeStorage) {
  meta::test_support::TempDir dir;
  {
    auto store = *meta::MetaStore::open(dir.db());
    auto txn = store.begin_write();
    ASSERT_TRUE((*txn->open_write_table(meta::tables::kOperationOutcome)).insert("bad", "{"));
    ASSERT_TRUE(txn->commit());
    auto corrupt = reap(store, 128);
    ASSERT_FALSE(corrupt.result);
    EXPECT_EQ(corrupt.result.error().code, "storage");
  }
  auto ro = *meta::MetaStore::open_read_only(dir.db());
  auto refused = reap(ro, 128);
  ASSERT_FALSE(refused.result);
  EXPECT_EQ(refused.result.error().code, "storage");
  EXPECT_TRUE(refused.result.error().message.ends_with("metadata store is read-only"))
      << refused.result.error().message;
}

TEST(WriteLedgerReap, TheJobRunsOnTheBlockingPoolAndAnswersTheReport) {
  jobs::test_support::HostFixture f;
  put_intents(f.host->meta, 3, content::IntentPhase::Expired, f.now.load() - 3600);
  WriteLedgerReapJob job;
  EXPECT_EQ(job.kind(), "write_ledger_reap");
  EXPECT_EQ(job.durable_kind()->str(), "write_ledger_reap");
  auto result = f.run(job.run(jobs::JobContext{f.host, core::async::CancellationToken(), 0}));
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, JobOutcome::succeeded(JobReport{3, 3, 0, 0}));
}

}  // namespace
}  // namespace didiz::driver
