// Placement repair over S3 blob stores: the fault-injecting fake S3 (paging,
// rejected continuation tokens, a refused HEAD, a stalled listing, another
// prefix) and s3rver (the happy path against a real implementation).

// g++ 12 mistakes Asio's recycled coroutine-frame allocator for a mismatched
// new/delete pair in every coroutine here; the pairing is Asio's own.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include <fmt/format.h>

#include "driver/repair/artifact_repair.hpp"
#include "repair_stores.hpp"
#include "storage/blob/s3/backend.hpp"
#include "storage/blob/s3/s3_support.hpp"
#include "storage/blob/s3/s3rver_process.hpp"
#include "storage/meta/content/artifact_repair.hpp"
#include "storage/meta/tables.hpp"
#include "storage/meta/temp_dir.hpp"

namespace didiz::driver::repair {
namespace {

namespace asio = boost::asio;
namespace sb = storage::blob;
namespace sm = storage::meta;
namespace s3 = storage::blob::s3;
using namespace storage::meta::content;
using A = ArtifactAvailability;
using S = ArtifactSource;
using s3::test_support::FakeS3;
using sb::test_support::run;

std::string hex(int i) {
  std::string d = fmt::format("{:064x}", i);
  return d;
}

// A node's metadata store with S3 blob stores made on demand. Everything a
// test does with one backend happens inside one run() (the backend's HTTP
// engine lives on the first executor it is used on).
struct Node : test_support::RepairStores {
  sb::BlobStorage s3_storage(s3::S3Settings settings, s3::S3ClientOptions options) const {
    auto remote = s3::S3Backend::create(settings, dir.path(), pool, std::move(options));
    return sb::BlobStorage::from_backend(
        sb::BlobBackend::s3(
            sb::S3BackendHandle{remote, remote->staging(), settings.conditional_writes, settings.checksum_writes}),
        pool);
  }
  ArtifactRepairCursor content_cursor() const {
    return *read_artifact_repair_cursor(store, ArtifactRepairDirection::Content);
  }
};

std::string error_text(const ArtifactRepairResult& r) { return r ? "" : r.error()->error.text(); }

struct FakeNode : Node {
  FakeS3 fake;
  sb::BlobStorage storage(std::string prefix = "") const {
    auto s = fake.settings();
    s.prefix = prefix;
    return s3_storage(s, s3::test_support::fast_options());
  }
  void add_object(const std::string& key) { fake.put_object(key, "00", ""); }
};

TEST(ArtifactRepairS3, BothDirectionsPageThroughTheBucket) {
  FakeNode node;
  for (int i = 1; i <= 5; ++i) node.add_object("sha256/" + hex(i));
  node.add_object("sha256/" + std::string(64, 'A'));  // not a digest key: never listed
  node.add_object("other/" + hex(9));
  node.place(hex(2), S::Hosted, A::RemoteOnly);
  node.place(hex(7), S::Proxy, A::Local);   // claims bytes the bucket lacks
  node.place(hex(8), S::Hosted, A::Local);

  std::vector<ArtifactRepairReport> reports;
  run([&]() -> asio::awaitable<int> {
    auto blobs = node.storage();
    for (int i = 0; i < 4; ++i) {
      auto r = co_await run_artifact_placement_repair(blobs, node.meta, 2, std::nullopt);
      EXPECT_TRUE(r) << error_text(r);
      if (!r) break;
      reports.push_back(*r);
    }
    co_return 0;
  }());
  ASSERT_EQ(reports.size(), 4u);
  // Pages of two digests; the upper-case key ends the third page unlisted, and
  // the fourth run starts the bucket over.
  EXPECT_EQ(reports[0].content, (ArtifactRepairDirectionReport{2, 2, 0, false}));
  EXPECT_EQ(reports[1].content, (ArtifactRepairDirectionReport{2, 2, 0, false}));
  EXPECT_EQ(reports[2].content, (ArtifactRepairDirectionReport{1, 1, 0, true}));
  EXPECT_EQ(reports[3].content, (ArtifactRepairDirectionReport{2, 0, 0, false}));
  for (int i = 1; i <= 5; ++i) {
    EXPECT_EQ(node.placement(hex(i)), (ArtifactPlacement{i == 2 ? S::Hosted : S::Unknown, A::Local})) << i;
  }
  EXPECT_EQ(node.placement(hex(7)), (ArtifactPlacement{S::Proxy, A::RemoteOnly}));
  EXPECT_EQ(node.placement(hex(8)), (ArtifactPlacement{S::Hosted, A::Unavailable}));
  EXPECT_FALSE(node.placement(hex(9)));
  EXPECT_EQ(node.content_cursor().backend, "s3/v1:" + std::string(s3::test_support::kRegion) + ":didiz:");
}

TEST(ArtifactRepairS3, ARejectedContinuationTokenResetsTheContentCursor) {
  FakeNode node;
  for (int i = 1; i <= 3; ++i) node.add_object("sha256/" + hex(i));
  std::string first_text, second_text;
  run([&]() -> asio::awaitable<int> {
    auto blobs = node.storage();
    auto first = co_await run_artifact_placement_repair(blobs, node.meta, 2, std::nullopt);
    EXPECT_TRUE(first) << error_text(first);
    EXPECT_TRUE(node.content_cursor().cursor.has_value());
    node.fake.script(R"([{"op":"list_objects","status":400,"code":"InvalidToken"}])");
    auto rejected = co_await run_artifact_placement_repair(blobs, node.meta, 2, std::nullopt);
    second_text = error_text(rejected);
    co_return 0;
  }());
  EXPECT_EQ(second_text, "artifact content cursor was rejected and reset");
  EXPECT_FALSE(node.content_cursor().cursor.has_value());
}

TEST(ArtifactRepairS3, ARefusedHeadFailsThePlacementPageWithoutWritingIt) {
  FakeNode node;
  node.place(hex(1), S::Proxy, A::Local);
  node.place(hex(2), S::Proxy, A::Local);
  node.place(hex(3), S::Proxy, A::Local);
  std::optional<ArtifactRepairResult> result;
  run([&]() -> asio::awaitable<int> {
    auto blobs = node.storage();
    node.fake.script(R"([{"op":"head_object","nth":2,"status":403,"code":"AccessDenied"}])");
    result.emplace(co_await run_artifact_placement_repair(blobs, node.meta, 10, std::nullopt));
    co_return 0;
  }());
  ASSERT_FALSE(*result);
  EXPECT_EQ(result->error()->report.content, (ArtifactRepairDirectionReport{0, 0, 0, true}));
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(node.placement(hex(i)), (ArtifactPlacement{S::Proxy, A::Local})) << i;
  EXPECT_FALSE(read_artifact_repair_cursor(node.store, ArtifactRepairDirection::Placement)->cursor);
}

TEST(ArtifactRepairS3, AStalledListingIsCancelled) {
  FakeNode node;
  node.add_object("sha256/" + hex(1));
  std::string text;
  ArtifactRepairReport report{{9, 9, 9, true}, {}};
  run([&]() -> asio::awaitable<int> {
    auto blobs = node.storage();
    node.fake.script(R"([{"op":"list_objects","stall_head":3}])");
    core::async::CancellationToken cancel;
    asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(200));
    timer.async_wait([cancel](boost::system::error_code) { cancel.cancel(); });
    auto r = co_await run_artifact_placement_repair(blobs, node.meta, 10, cancel);
    text = error_text(r);
    if (!r) report = r.error()->report;
    co_return 0;
  }());
  EXPECT_EQ(text, "artifact placement repair cancelled");
  EXPECT_EQ(report, ArtifactRepairReport{});
  EXPECT_FALSE(node.placement(hex(1)));
}

TEST(ArtifactRepairS3, AnotherPrefixRestartsTheContentSweep) {
  FakeNode node;
  for (int i = 1; i <= 3; ++i) node.add_object("sha256/" + hex(i));
  node.add_object("tenant/sha256/" + hex(4));
  ArtifactRepairDirectionReport moved;
  run([&]() -> asio::awaitable<int> {
    auto root = node.storage();
    auto tenant = node.storage("tenant");
    auto first = co_await run_artifact_placement_repair(root, node.meta, 2, std::nullopt);
    EXPECT_TRUE(first);
    auto other = co_await run_artifact_placement_repair(tenant, node.meta, 2, std::nullopt);
    EXPECT_TRUE(other) << error_text(other);
    if (other) moved = other->content;
    co_return 0;
  }());
  // The cursor of the first prefix meant nothing here: the sweep began afresh.
  EXPECT_EQ(moved, (ArtifactRepairDirectionReport{1, 1, 0, true}));
  EXPECT_EQ(node.content_cursor().backend, "s3/v1:" + std::string(s3::test_support::kRegion) + ":didiz:tenant");
  EXPECT_EQ(node.placement(hex(4)), (ArtifactPlacement{S::Unknown, A::Local}));
}

TEST(ArtifactRepairS3, S3rverBlobsBecomeLocalAndMissingOnesAreDemoted) {
  Node node;
  s3::test_support::S3rver server(node.dir.path() / "s3rver");
  ASSERT_TRUE(server.ready());
  s3::S3Settings s;
  s.endpoint = server.endpoint();
  s.bucket = "didiz";
  s.region = "us-east-1";
  s.path_style = true;
  s.conditional_writes = false;
  s.checksum_writes = false;
  s.request_timeout = std::chrono::seconds(30);
  s3::S3ClientOptions options;
  options.environment = [](std::string_view name) -> std::optional<std::string> {
    if (name == "AWS_ACCESS_KEY_ID" || name == "AWS_SECRET_ACCESS_KEY") return std::string("S3RVER");
    if (name == "AWS_EC2_METADATA_DISABLED") return std::string("true");
    return std::nullopt;
  };
  std::vector<std::string> stored;
  node.place(hex(7), S::Proxy, A::Local);
  node.place(hex(8), S::Generated, A::Local);
  std::optional<ArtifactRepairResult> result;
  run([&]() -> asio::awaitable<int> {
    auto blobs = node.s3_storage(s, options);
    for (int i = 0; i < 3; ++i) {
      auto put = co_await blobs.put_bytes("blob " + std::to_string(i));
      EXPECT_TRUE(put.has_value());
      if (put) stored.push_back(*put);
    }
    if (!stored.empty()) node.place(stored.front(), S::Proxy, A::RemoteOnly);
    result.emplace(co_await run_artifact_placement_repair(blobs, node.meta, 1000, std::nullopt));
    co_return 0;
  }());
  ASSERT_EQ(stored.size(), 3u);
  ASSERT_TRUE(*result) << error_text(*result);
  EXPECT_EQ((*result)->content, (ArtifactRepairDirectionReport{3, 3, 0, true}));
  EXPECT_EQ(node.placement(stored[0]), (ArtifactPlacement{S::Proxy, A::Local}));
  EXPECT_EQ(node.placement(stored[1]), (ArtifactPlacement{S::Unknown, A::Local}));
  EXPECT_EQ(node.placement(hex(7)), (ArtifactPlacement{S::Proxy, A::RemoteOnly}));
  EXPECT_EQ(node.placement(hex(8)), (ArtifactPlacement{S::Generated, A::Unavailable}));
}

}  // namespace
}  // namespace didiz::driver::repair
