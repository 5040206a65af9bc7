#include "driver/cache/metadata_check_driver.hpp"

#include <gtest/gtest.h>


#include "driver/cache/blob_check_report.hpp"
#include "driver/cache/failing_sink.hpp"
#include "index/service_registration.hpp"
#include "storage/blob/store.hpp"
#include "storage/meta/records/repository.hpp"
#include "storage/meta/temp_dir.hpp"

namespace didiz::driver::cache {
namespace {

namespace sb = storage::blob;
namespace sm = storage::meta;
using index::ServiceKind;

// Writes one line naming the indexes and the blob storage it was given, in
// pieces as a real checker does; answers one problem. With `ignore_stream` it
// carries on past a failed write, as a careless checker might.
struct RecordingChecker final : index::EcosystemMetadataChecker {
  bool ignore_stream = false;
  core::Result<std::uint64_t> check_metadata(const sm::MetaStore&, const sb::BlobStorage& blobs,
                                             std::span<const config::resolve::ResolvedIndex> indexes,
                                             std::ostream& out) const override {
    out << "metadata\tfake";
    for (const auto& index : indexes) out << '\t' << index.name;
    out << '\t' << blobs.identity() << '\n';
    if (!out && !ignore_stream) return std::unexpected(core::Error("failed to write the fake report"));
    return 1;
  }
};

using test_support::FailingSink;

struct Node {
  sm::test_support::TempDir dir;
  sm::MetaStore store = *sm::MetaStore::open(dir.db());
  std::shared_ptr<sb::FileBlobStore> files = std::make_shared<sb::FileBlobStore>(dir.path() / "blobs");
  sb::BlobBackend backend = sb::BlobBackend::filesystem(files);
  std::vector<config::resolve::ResolvedIndex> indexes = std::vector<config::resolve::ResolvedIndex>(2);
  std::shared_ptr<RecordingChecker> checker = std::make_shared<RecordingChecker>();
  // "fake" has a checker; "npm" registered something else under the kind.
  index::EcosystemRegistry activated = index::test_support::activate_with_service(
      ServiceKind::kMetadataChecker, {{"fake", checker}, {"npm", std::make_shared<index::EcosystemService>()}});

  Node() {
    indexes[0].name = "first";
    indexes[1].name = "second";
    for (const char* ecosystem : {"fake", "npm"}) {
      sm::NewRepository repo{std::string("r-") + ecosystem, "Display", ecosystem, core::codec::Value::object()};
      EXPECT_TRUE(sm::create_repository(store, repo, "usr_1", 1));
    }
  }
};

TEST(MetadataCheckDrivers, TheCheckReportRunsEveryRegisteredCheckerWithTheConfiguredIndexes) {
  Node node;
  const auto drivers = metadata_check_drivers(node.activated, node.indexes);
  ASSERT_EQ(drivers.size(), 1u);
  EXPECT_TRUE(drivers.contains("fake"));

  StringReportSink sink;
  ASSERT_TRUE(blob_check_report(drivers, node.store, node.backend, node.activated, sink));
  const std::string facade = sb::BlobStorage::from_backend(node.backend, nullptr).identity();
  EXPECT_EQ(sink.text(), "metadata\tnpm\tmissing checker\nmetadata\tfake\tfirst\tsecond\t" + facade +
                             "\nproblems\t2\n");
}

TEST(MetadataCheckDrivers, ARefusedWriteFailsTheCheck) {
  struct Case {
    bool ignore_stream;
    int accepted_writes;  // the missing-checker line is the first write
    std::string text;
  };
  for (const Case& c : {Case{false, 1, "fsck ecosystem metadata: failed to write the fake report"},
                        Case{false, 2, "fsck ecosystem metadata: failed to write the fake report"},
                        Case{true, 1, "fsck ecosystem metadata: "}}) {
    Node node;
    node.checker->ignore_stream = c.ignore_stream;
    FailingSink sink;
    sink.ok = c.accepted_writes;
    auto r = blob_check_report(metadata_check_drivers(node.activated, node.indexes), node.store, node.backend,
                               node.activated, sink);
    ASSERT_FALSE(r) << c.accepted_writes;
    EXPECT_EQ(r.error().kind(), CacheMaintenanceError::Kind::EcosystemFsck);
    EXPECT_TRUE(r.error().text().starts_with(c.text)) << r.error().text();
    // A checker that missed the refusal still fails, with the sink's error.
    if (c.ignore_stream) {
      EXPECT_NE(r.error().text().find("disk full"), std::string::npos) << r.error().text();
    }
    // Nothing after the refusal reaches the sink, and no summary follows.
    EXPECT_EQ(sink.out.find("problems"), std::string::npos);
    EXPECT_TRUE(sink.out.starts_with("metadata\tnpm\tmissing checker\n")) << sink.out;
  }
}

}  // namespace
}  // namespace didiz::driver::cache
