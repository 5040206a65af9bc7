#include "ecosystem/pypi/store/upload_quota.hpp"

#include <gtest/gtest.h>

#include "storage/meta/records/fixture.hpp"
#include "storage/meta/temp_dir.hpp"

namespace didiz::pypi {
namespace {

using storage::meta::test_support::open_store;
using storage::meta::test_support::TempDir;

std::string reserve(const storage::meta::MetaStore& store) {
  storage::meta::QuotaReservationRequest request;
  request.repository = "hosted";
  request.digest = std::string(64, 'a');
  request.resource = "demo";
  request.bytes = 100;
  auto record = storage::meta::reserve_quota(store, request, {}, std::nullopt);
  EXPECT_TRUE(record.has_value()) << record.error().text();
  return record ? record->id : std::string();
}

std::uint64_t reserved_bytes(const storage::meta::MetaStore& store) {
  auto usage = storage::meta::read_quota_usage(store, "hosted");
  EXPECT_TRUE(usage.has_value());
  return usage ? usage->artifact_bytes.reserved : 0;
}

TEST(UploadQuota, DroppingTheGuardGivesTheReservationBack) {
  TempDir dir;
  auto store = open_store(dir);
  const std::string id = reserve(store);
  EXPECT_EQ(reserved_bytes(store), 100u);
  { PendingUploadQuota guard(id, store); }
  EXPECT_EQ(reserved_bytes(store), 0u);

  // Taken out by the upload path: the drop touches nothing.
  const std::string kept = reserve(store);
  {
    PendingUploadQuota guard(kept, store);
    EXPECT_EQ(guard.take(), kept);
  }
  EXPECT_EQ(reserved_bytes(store), 100u);

  // On the blocking pool.
  {
    core::async::BlockingPool pool({1, "quota-test"});
    { PendingUploadQuota guard(kept, store, &pool); }
    pool.shutdown();
  }
  EXPECT_EQ(reserved_bytes(store), 0u);
}

TEST(UploadQuota, ReleaseFailureIsReported) {
  TempDir dir;
  std::string id;
  {
    auto store = open_store(dir);
    id = reserve(store);
  }
  auto ro = storage::meta::MetaStore::open_read_only(dir.db());
  ASSERT_TRUE(ro.has_value()) << ro.error().text();
  auto failure = release_pending_quota(*ro, id);
  ASSERT_TRUE(failure.has_value());
  EXPECT_TRUE(failure->ends_with("metadata store is read-only")) << *failure;
  { PendingUploadQuota guard(id, *ro); }  // logs, never throws

  EXPECT_EQ(error_text(std::string("plain")), "plain");
  EXPECT_EQ(error_text(storage::meta::MetaError::read_only()), storage::meta::MetaError::read_only().text());
}

}  // namespace
}  // namespace didiz::pypi
