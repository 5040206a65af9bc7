#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "content_support.hpp"
#include "storage/meta/content/enum_readers.hpp"
#include "storage/meta/content/replica_incarnation.hpp"
#include "storage/meta/key_encoding.hpp"
#include "storage/meta/tables.hpp"

namespace didiz::storage::meta::content {
namespace {

using ::testing::HasSubstr;
using test_support::open_read_only;
using test_support::open_store;
using test_support::TempDir;

TEST(JobRunStateReader, AcceptsTheFourWordsExactly) {
  EXPECT_EQ(*read_job_run_state(R"("cancelled")"), JobRunState::kCancelled);
  EXPECT_EQ(*read_job_run_state(R"({"failed":null})"), JobRunState::kFailed);
  EXPECT_EQ(*read_job_run_state(R"( "running" )"), JobRunState::kRunning);
  auto misspelt = read_job_run_state(R"("canceled")");
  ASSERT_FALSE(misspelt.has_value());
  EXPECT_THAT(misspelt.error().display(), HasSubstr("unknown variant"));
  EXPECT_THAT(misspelt.error().display(), HasSubstr("running"));
  EXPECT_THAT(misspelt.error().display(), HasSubstr("cancelled"));
  EXPECT_FALSE(read_job_run_state(R"("Running")").has_value());
  EXPECT_THAT(read_job_run_state("1").error().display(), HasSubstr("invalid type"));
  EXPECT_FALSE(read_job_run_state("").has_value());
}

TEST(ServerMutationTagReader, AcceptsOnlyTheOneTag) {
  using core::codec::Value;
  EXPECT_EQ(*read_server_mutation_tag(Value::string("digest-revocation")), ServerMutationTag::DigestRevocation);
  auto wrong = read_server_mutation_tag(Value::string("digest_revocation"));
  ASSERT_FALSE(wrong.has_value());
  EXPECT_THAT(wrong.error().display(), HasSubstr("digest-revocation"));
  auto number = core::codec::read_json<Value>("1");
  EXPECT_THAT(read_server_mutation_tag(*number).error().display(), HasSubstr("invalid type"));
  auto object = core::codec::read_json<Value>(R"({"digest-revocation":null})");
  EXPECT_THAT(read_server_mutation_tag(*object).error().display(), HasSubstr("invalid type"));
}

TEST(ReplicaIncarnation, GrowsAcrossStartsAndNeverWraps) {
  TempDir dir;
  auto store = open_store(dir);
  EXPECT_EQ(*allocate_replica_incarnation(store, 1'700'000'000), 1'700'000'000u);
  EXPECT_EQ(*allocate_replica_incarnation(store, 1'700'000'000), 1'700'000'001u);
  EXPECT_EQ(*allocate_replica_incarnation(store, 5), 1'700'000'002u);  // clock set back
  EXPECT_EQ(*allocate_replica_incarnation(store, 1'800'000'000), 1'800'000'000u);
  {
    auto txn = store.begin_write();
    ASSERT_TRUE(txn->open_write_table(tables::kReplicaIncarnation)->insert("next", encode_u64(UINT64_MAX)));
    ASSERT_TRUE(txn->commit());
  }
  auto overflow = allocate_replica_incarnation(store, 0);
  ASSERT_FALSE(overflow.has_value());
  EXPECT_EQ(overflow.error().text(), "replica incarnation counter overflowed");

  TempDir fresh_dir;
  auto fresh = open_store(fresh_dir);
  EXPECT_EQ(*allocate_replica_incarnation(fresh, 0), 0u);
  EXPECT_EQ(*allocate_replica_incarnation(fresh, 0), 1u);
}

TEST(ReplicaIncarnation, ReadOnlyHandleRefuses) {
  TempDir dir;
  { open_store(dir); }
  auto ro = open_read_only(dir);
  EXPECT_TRUE(allocate_replica_incarnation(ro, 1).error().is_read_only_refusal());
}

}  // namespace
}  // namespace didiz::storage::meta::content
