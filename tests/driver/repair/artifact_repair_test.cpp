#include "driver/repair/artifact_repair.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <filesystem>
#include <fstream>

#include "driver/jobs/job_host.hpp"
#include "driver/repair/artifact_repair_job.hpp"
#include "repair_stores.hpp"
#include "storage/meta/records/driver_commit.hpp"
#include "storage/meta/tables.hpp"
#include "storage/meta/temp_dir.hpp"

namespace didiz::driver::repair {
namespace {

namespace sb = storage::blob;
namespace sm = storage::meta;
using namespace storage::meta::content;
using A = ArtifactAvailability;
using S = ArtifactSource;

std::string hex(char a, char b = '0') {
  std::string d(64, b);
  d[0] = a;
  return d;
}

// A node's data directory with a metadata store and a filesystem blob store.
struct Node : test_support::RepairStores {
  sb::BlobStorage blobs = sb::BlobStorage::filesystem(dir.path(), pool);

  void add_blob(const std::string& digest) const {
    sb::FileBlobStore files(dir.path() / sb::kBlobRootDir);
    std::filesystem::create_directories(files.fanout_dir(digest));
    std::ofstream(files.blob_path(digest)) << "bytes";
  }
  void remove_blob(const std::string& digest) const {
    std::filesystem::remove(sb::FileBlobStore(dir.path() / sb::kBlobRootDir).blob_path(digest));
  }
  void guard(std::string_view digest) const {
    auto txn = store.begin_write();
    ASSERT_TRUE(sm::write_blob_reclaim_guard(*txn, digest, 1));
    ASSERT_TRUE(txn->commit());
  }
  std::uint64_t revision(std::string_view digest) const {
    auto txn = store.begin_read();
    return *read_artifact_placement_revision(*txn, digest);
  }

  template <class T>
  T run(boost::asio::awaitable<T> body) const {
    boost::asio::io_context io;
    auto f = boost::asio::co_spawn(io, std::move(body), boost::asio::use_future);
    io.run();
    return f.get();
  }
  ArtifactRepairResult repair(std::size_t batch, std::optional<core::async::CancellationToken> cancel = {}) const {
    return run(run_artifact_placement_repair(blobs, meta, batch, std::move(cancel)));
  }
};

std::string error_text(const ArtifactRepairResult& r) { return r ? "" : r.error()->error.text(); }

TEST(ArtifactRepair, BatchOutsideOneToAThousandTouchesNoStore) {
  Node node;
  for (std::size_t batch : {std::size_t{0}, std::size_t{1001}}) {
    auto r = node.repair(batch);
    ASSERT_FALSE(r);
    EXPECT_EQ(error_text(r), "repair batch must be between 1 and 1000");
    EXPECT_EQ(r.error()->report, ArtifactRepairReport{});
  }
  EXPECT_FALSE(std::filesystem::exists(node.dir.path() / sb::kBlobRootDir));
  EXPECT_EQ(read_artifact_repair_cursor(node.store, ArtifactRepairDirection::Content)->revision, 0u);
  for (std::size_t batch : {std::size_t{1}, std::size_t{1000}}) EXPECT_TRUE(node.repair(batch)) << batch;
}

TEST(ArtifactRepair, EmptyStoresReachTheEndBothWays) {
  Node node;
  auto r = node.repair(10);
  ASSERT_TRUE(r) << error_text(r);
  EXPECT_EQ(*r, (ArtifactRepairReport{{0, 0, 0, true}, {0, 0, 0, true}}));
  auto content = read_artifact_repair_cursor(node.store, ArtifactRepairDirection::Content);
  EXPECT_EQ(content->backend, node.blobs.identity());
  EXPECT_FALSE(content->cursor);
}

TEST(ArtifactRepair, ContentDirectionMarksHeldBlobsLocal) {
  Node node;
  const auto unplaced = hex('1'), remote = hex('2'), gone = hex('3'), guarded = hex('4');
  for (const auto& d : {unplaced, remote, gone, guarded}) node.add_blob(d);
  node.place(remote, S::Hosted, A::RemoteOnly);
  node.place(gone, S::Proxy, A::Unavailable);
  node.place(guarded, S::Proxy, A::RemoteOnly);
  node.guard(guarded);

  auto r = node.repair(10);
  ASSERT_TRUE(r) << error_text(r);
  EXPECT_EQ(r->content, (ArtifactRepairDirectionReport{4, 3, 1, true}));
  EXPECT_EQ(node.placement(unplaced), (ArtifactPlacement{S::Unknown, A::Local}));
  EXPECT_EQ(node.revision(unplaced), 1u);
  EXPECT_EQ(node.placement(remote), (ArtifactPlacement{S::Hosted, A::Local}));
  EXPECT_EQ(node.placement(gone), (ArtifactPlacement{S::Proxy, A::Local}));
  EXPECT_EQ(node.placement(guarded), (ArtifactPlacement{S::Proxy, A::RemoteOnly}));
}

TEST(ArtifactRepair, PlacementDirectionDemotesMissingLocalBytesBySource) {
  Node node;
  struct Case {
    char digit;
    S source;
    A expected;
  };
  const Case cases[] = {{'a', S::Proxy, A::RemoteOnly},
                        {'b', S::Hosted, A::Unavailable},
                        {'c', S::Generated, A::Unavailable},
                        {'d', S::Unknown, A::Unavailable}};
  for (const auto& c : cases) node.place(hex(c.digit), c.source, A::Local);
  const auto held = hex('e');
  node.add_blob(held);
  node.place(held, S::Hosted, A::Local);

  auto r = node.repair(10);
  ASSERT_TRUE(r) << error_text(r);
  EXPECT_EQ(r->placement, (ArtifactRepairDirectionReport{5, 4, 0, true}));
  for (const auto& c : cases) {
    EXPECT_EQ(node.placement(hex(c.digit)), (ArtifactPlacement{c.source, c.expected})) << c.digit;
  }
  EXPECT_EQ(node.placement(held), (ArtifactPlacement{S::Hosted, A::Local}));
}

TEST(ArtifactRepair, PagesResumeFromTheStoredCursors) {
  Node rows;  // placement rows only: the content direction stays empty
  for (char d : {'1', '2', '3'}) rows.place(hex(d), S::Proxy, A::RemoteOnly);
  auto first = rows.repair(2);
  ASSERT_TRUE(first) << error_text(first);
  EXPECT_EQ(first->placement, (ArtifactRepairDirectionReport{2, 0, 0, false}));
  EXPECT_EQ(read_artifact_repair_cursor(rows.store, ArtifactRepairDirection::Placement)->cursor, hex('2'));
  auto second = rows.repair(2);
  ASSERT_TRUE(second) << error_text(second);
  EXPECT_EQ(second->placement, (ArtifactRepairDirectionReport{1, 0, 0, true}));
  EXPECT_FALSE(read_artifact_repair_cursor(rows.store, ArtifactRepairDirection::Placement)->cursor);

  Node blobs;  // blobs only
  for (char d : {'1', '2', '3'}) blobs.add_blob(hex(d));
  auto page = blobs.repair(2);
  ASSERT_TRUE(page) << error_text(page);
  EXPECT_EQ(page->content, (ArtifactRepairDirectionReport{2, 2, 0, false}));
  EXPECT_EQ(read_artifact_repair_cursor(blobs.store, ArtifactRepairDirection::Content)->cursor, hex('2'));
  auto rest = blobs.repair(2);
  ASSERT_TRUE(rest) << error_text(rest);
  EXPECT_EQ(rest->content, (ArtifactRepairDirectionReport{1, 1, 0, true}));
  EXPECT_FALSE(read_artifact_repair_cursor(blobs.store, ArtifactRepairDirection::Content)->cursor);
  EXPECT_EQ(blobs.placement(hex('3')), (ArtifactPlacement{S::Unknown, A::Local}));
}

TEST(ArtifactRepair, InvalidPlacementKeyFailsKeepingTheContentReport) {
  for (std::string key : {"sha256:" + hex('a'), std::string(64, 'A')}) {
    Node node;
    node.add_blob(hex('1'));
    node.place(key, S::Hosted, A::Local);
    auto r = node.repair(10);
    ASSERT_FALSE(r);
    EXPECT_EQ(error_text(r), "artifact placement contains an invalid digest: " + key);
    EXPECT_EQ(r.error()->report.content, (ArtifactRepairDirectionReport{1, 1, 0, true}));
    EXPECT_EQ(r.error()->report.placement, ArtifactRepairDirectionReport{});
    // Nothing of the page was written: the placement cursor did not move.
    EXPECT_EQ(read_artifact_repair_cursor(node.store, ArtifactRepairDirection::Placement)->revision, 1u);
  }
}

TEST(ArtifactRepair, AnotherStoreIdentityRestartsTheContentSweep) {
  Node node;
  for (char d : {'1', '2', '3'}) node.add_blob(hex(d));
  ASSERT_TRUE(node.repair(1));
  auto before = *read_artifact_repair_cursor(node.store, ArtifactRepairDirection::Content);
  ASSERT_EQ(before.cursor, hex('1'));
  // The same metadata store, blobs now under another root.
  sm::test_support::TempDir other;
  auto moved = sb::BlobStorage::filesystem(other.path(), node.pool);
  auto r = node.run(run_artifact_placement_repair(moved, node.meta, 1, std::nullopt));
  ASSERT_TRUE(r) << error_text(r);
  auto after = *read_artifact_repair_cursor(node.store, ArtifactRepairDirection::Content);
  EXPECT_EQ(after.backend, moved.identity());
  EXPECT_EQ(after.revision, before.revision + 2);  // reset, then the empty page
  EXPECT_FALSE(after.cursor);
}

TEST(ArtifactRepair, CancelWhileAnotherRunHoldsTheLockReportsZeros) {
  Node node;
  node.add_blob(hex('1'));
  core::async::CancellationToken cancel;
  auto held = node.blobs.repair_lock().try_lock();
  ASSERT_TRUE(held);
  cancel.cancel();
  auto r = node.repair(10, cancel);
  ASSERT_FALSE(r);
  EXPECT_EQ(error_text(r), "artifact placement repair cancelled");
  EXPECT_EQ(r.error()->report, ArtifactRepairReport{});
  EXPECT_EQ(node.placement(hex('1')), std::nullopt);
}

TEST(ArtifactRepair, ReadOnlyStoreFailsWithTheStoreText) {
  sm::test_support::TempDir dir;
  { ASSERT_TRUE(sm::MetaStore::open(dir.db())); }
  auto pool = std::make_shared<core::async::BlockingPool>(core::async::BlockingPool::Options{.threads = 2});
  auto ro = sm::MetaStore::open_read_only(dir.db());
  ASSERT_TRUE(ro) << ro.error().text();
  sm::AsyncMetaStore meta(*ro, *pool);
  auto blobs = sb::BlobStorage::filesystem(dir.path(), pool);
  boost::asio::io_context io;
  auto f = boost::asio::co_spawn(io, run_artifact_placement_repair(blobs, meta, 10, std::nullopt),
                                 boost::asio::use_future);
  io.run();
  auto r = f.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error()->error.kind(), ArtifactRepairError::Kind::Meta);
  EXPECT_EQ(error_text(r), sm::MetaError::read_only().text());
}

TEST(ArtifactRepairJob, CountsBecomeTheJobReportAndFailuresCarryTheCode) {
  Node node;
  node.add_blob(hex('1'));
  node.place(hex('2'), S::Proxy, A::Local);
  auto host = std::make_shared<jobs::JobHost>(node.store, *node.pool, [] { return std::int64_t{0}; });

  ArtifactPlacementRepairJob job(node.blobs, 10);
  EXPECT_EQ(job.kind(), "artifact_placement_repair");
  EXPECT_EQ(job.durable_kind()->str(), "artifact_placement_repair");
  auto ok = node.run(job.run(jobs::JobContext{host, core::async::CancellationToken(), 0}));
  ASSERT_TRUE(ok) << ok.error().text();
  EXPECT_EQ(*ok, jobs::JobOutcome::succeeded(jobs::JobReport{3, 2, 0, 0}));

  core::async::CancellationToken cancelled;
  cancelled.cancel();
  auto stopped = node.run(job.run(jobs::JobContext{host, cancelled, 0}));
  ASSERT_TRUE(stopped);
  EXPECT_EQ(*stopped, jobs::JobOutcome::cancelled());

  ArtifactPlacementRepairJob oversized(node.blobs, 1001);
  auto failed = node.run(oversized.run(jobs::JobContext{host, core::async::CancellationToken(), 0}));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(), "artifact_placement_repair: repair batch must be between 1 and 1000");
}

}  // namespace
}  // namespace didiz::driver::repair
