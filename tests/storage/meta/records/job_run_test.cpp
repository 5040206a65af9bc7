#include "storage/meta/records/job_run.hpp"

#include <gtest/gtest.h>

#include "storage/meta/records/fixture.hpp"
#include "storage/meta/tables.hpp"
#include "storage/meta/temp_dir.hpp"

namespace didiz::storage::meta {
namespace {

using test_support::open_store;
using test_support::table_rows;
using test_support::TempDir;

TEST(JobRunRecords, StoredFormAndErrorTruncation) {
  const std::string stored =
      R"({"id":"jr_00000000000000ff","kind":"job_history_cleanup","scope":"node","repository":null,)"
      R"("state":"failed","started_at_unix":-1,"finished_at_unix":2,"items_processed":3,"items_changed":4,)"
      R"("quota_released":5,"quota_remaining":6,"error":"boom"})";
  auto record = JobRunRecord::from_json(stored);
  ASSERT_TRUE(record.has_value()) << record.error().text();
  EXPECT_EQ(record->to_json(), stored);
  EXPECT_EQ(job_run_id(255), "jr_00000000000000ff");
  auto old = JobRunRecord::from_json(
      R"({"id":"jr_1","kind":"k","scope":"s","state":"running","started_at_unix":1,"items_processed":0,)"
      R"("items_changed":0})");
  ASSERT_TRUE(old.has_value());
  EXPECT_EQ(old->quota_released, 0u);
  EXPECT_FALSE(JobRunRecord::from_json(R"({"id":"jr_1","kind":"k","scope":"s","state":"running",)"
                                       R"("items_processed":0,"items_changed":0})")
                   .has_value());

  EXPECT_EQ(truncate_job_error(std::string(3000, 'x')).size(), 2048u);
  // A two-byte character straddling byte 2048 is dropped whole.
  const std::string straddling = std::string(2047, 'x') + "\xc3\xa9" + "tail";
  EXPECT_EQ(truncate_job_error(straddling), std::string(2047, 'x'));
}

TEST(JobRunStore, StartFinishListRecoverPrune) {
  TempDir dir;
  auto store = open_store(dir);
  auto too_long = start_job_run(store, "k", std::string(513, 's'), std::nullopt, 1);
  ASSERT_FALSE(too_long.has_value());
  EXPECT_EQ(too_long.error().text(), "scope exceeds 512 bytes");
  EXPECT_TRUE(table_rows(store, tables::kSerial).empty());
  auto first = start_job_run(store, "k", std::string(512, 's'), "py", 1);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(*first, "jr_0000000000000001");

  auto closed = finish_job_run(store, *first, {JobRunState::kSucceeded, 5, 10, 2, 0, 0, std::nullopt});
  ASSERT_TRUE(closed.has_value() && closed->has_value());
  EXPECT_EQ((*closed)->state, JobRunState::kSucceeded);
  auto twice = finish_job_run(store, *first, {JobRunState::kFailed, 6, 0, 0, 0, 0, "late"});
  EXPECT_EQ(**twice, **closed);
  EXPECT_FALSE(finish_job_run(store, "jr_0000000000000099", {})->has_value());

  for (int i = 0; i < 300; ++i) ASSERT_TRUE(start_job_run(store, "k", "s", std::nullopt, 2).has_value());
  EXPECT_EQ(*recover_interrupted_job_runs(store, 9), 300u);
  auto recovered = read_job_run(store, "jr_0000000000000002");
  EXPECT_EQ((*recovered)->error, std::string(kInterruptedJobError));
  EXPECT_EQ(*recover_interrupted_job_runs(store, 9), 0u);

  auto page = list_job_runs(store, std::nullopt, 2);
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(page->runs[0].id, job_run_id(301));
  EXPECT_EQ(page->next_cursor, job_run_id(300));
  auto next = list_job_runs(store, page->next_cursor, 1);
  EXPECT_EQ(next->runs[0].id, job_run_id(299));
  EXPECT_EQ(list_job_runs(store, std::nullopt, 101).error().text(), "limit must be between 1 and 100");
  EXPECT_EQ(list_job_runs(store, "jr_zz", 1).error().text(), "invalid job run cursor");

  int passes = 0;
  EXPECT_EQ(*prune_job_runs(store, 1000, [&] { return ++passes > 10; }), 0u);
  EXPECT_EQ(*prune_job_runs(store, 1, [] { return false; }), 300u);
  EXPECT_EQ(table_rows(store, tables::kJobRun).size(), 1u);
  EXPECT_EQ(*start_job_run(store, "k", "s", std::nullopt, 3), job_run_id(302));  // ids are not reused
}

TEST(JobRunStore, PruningNeverDeletesARunningRow) {
  TempDir dir;
  auto store = open_store(dir);
  // The two oldest rows are running; three finished rows follow.
  for (int i = 0; i < 5; ++i) {
    auto id = start_job_run(store, "k", "", std::nullopt, 1);
    ASSERT_TRUE(id);
    if (i >= 2) {
      ASSERT_TRUE(finish_job_run(store, *id, {}));
    }
  }
  EXPECT_EQ(*prune_job_runs_pass(store, 4), 1u);  // passes over the running rows
  EXPECT_FALSE(read_job_run(store, job_run_id(3))->has_value());
  EXPECT_EQ(*prune_job_runs(store, 0, {}), 2u);
  auto rows = table_rows(store, tables::kJobRun);
  ASSERT_EQ(rows.size(), 2u);
  for (int serial : {1, 2}) EXPECT_EQ((*read_job_run(store, job_run_id(serial)))->state, JobRunState::kRunning);
  EXPECT_EQ(*prune_job_runs_pass(store, 0), 0u);  // only running rows: nothing to delete
}

}  // namespace
}  // namespace didiz::storage::meta
