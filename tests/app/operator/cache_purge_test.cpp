#include "app/operator/cache_purge.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "index/ecosystem_plugins.hpp"
#include "index/service_registration.hpp"
#include "storage/blob/store.hpp"
#include "storage/meta/records/repository.hpp"

namespace didiz::app::operator_commands {
namespace {

namespace fs = std::filesystem;
namespace meta = storage::meta;

class Dir {
 public:
  Dir() {
    std::string pattern = (fs::temp_directory_path() / "didiz-purge-test-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~Dir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

std::string hex(char c) { return std::string(64, c); }

// References a fixed set of digests.
class FixedDriver : public index::BlobReferenceService {
 public:
  explicit FixedDriver(std::set<std::string> digests) : digests_(std::move(digests)) {}
  core::Result<std::set<std::string>> scan_blob_references(const meta::MetaStore&) const override { return digests_; }
  core::Result<std::set<std::string>> blob_references_in_rows(
      const std::map<std::string, std::string>&) const override {
    return digests_;
  }

 private:
  std::set<std::string> digests_;
};

struct Purge {
  Dir dir;
  meta::MetaStore store = meta::MetaStore::open(dir.path() / "didiz.db").value();
  std::shared_ptr<storage::blob::FileBlobStore> files =
      std::make_shared<storage::blob::FileBlobStore>(dir.path() / "blobs");
  EcosystemRegistry registry;

  fs::path put(char c, std::size_t size) {
    const fs::path path = files->blob_path(hex(c));
    fs::create_directories(path.parent_path());
    std::ofstream(path) << std::string(size, 'x');
    return path;
  }
  core::Result<std::string> run(bool yes) {
    std::ostringstream out;
    auto s = purge_orphaned_blobs(store, storage::blob::BlobBackend::filesystem(files), registry, yes, 100, out);
    if (!s) return std::unexpected(s.error());
    return out.str();
  }
};

TEST(PurgeOrphanedBlobs, PreviewsThenRemovesWhatNoDriverReferences) {
  Purge p;
  EXPECT_EQ(p.run(false).value(),
            "action\ttarget\tdigest\tsize_bytes\tpath\nsummary\tdry-run\torphaned-blobs\t0\t0\nscope\tecosystems\t\n");

  const fs::path a = p.put('a', 3);
  const fs::path b = p.put('b', 5);
  p.put('c', 7);
  p.registry = index::test_support::activate_with_service(
      index::ServiceKind::kBlobReferences,
      {{"pypi", std::make_shared<FixedDriver>(std::set<std::string>{hex('c')})},
       {"oci", std::make_shared<FixedDriver>(std::set<std::string>{})},
       // a service of another interface under the kind is no reference driver
       {"npm", std::make_shared<index::EcosystemService>()}});
  auto preview = p.run(false).value();
  const std::string row_a = "\torphaned-blob\t" + hex('a') + "\t3\t" + a.string() + "\n";
  const std::string row_b = "\torphaned-blob\t" + hex('b') + "\t5\t" + b.string() + "\n";
  EXPECT_NE(preview.find("dry-run" + row_a), std::string::npos);
  EXPECT_NE(preview.find("dry-run" + row_b), std::string::npos);
  EXPECT_NE(preview.find("summary\tdry-run\torphaned-blobs\t2\t8\nscope\tecosystems\toci,pypi\n"), std::string::npos);
  EXPECT_TRUE(fs::exists(a));

  auto removed = p.run(true).value();
  EXPECT_NE(removed.find("removed" + row_a), std::string::npos);
  EXPECT_NE(removed.find("summary\tremoved\torphaned-blobs\t2\t8\n"), std::string::npos);
  EXPECT_FALSE(fs::exists(a));
  EXPECT_FALSE(fs::exists(b));
  EXPECT_TRUE(fs::exists(p.files->blob_path(hex('c'))));
}

TEST(PurgeOrphanedBlobs, RefusesWhileARepositoryHasNoReferenceDriver) {
  Purge p;
  const fs::path a = p.put('a', 1);
  meta::NewRepository repo{"team", "Team", "pypi", core::codec::Value::object()};
  ASSERT_TRUE(meta::create_repository(p.store, repo, "usr_1", 1));
  for (bool yes : {false, true}) {
    auto refused = p.run(yes);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(),
              "metadata contains repositories for ecosystems without blob-reference drivers: pypi");
  }
  EXPECT_TRUE(fs::exists(a));
}

class FakeMaintenance : public index::EcosystemService, public CacheMaintenance {
 public:
  explicit FakeMaintenance(std::vector<std::pair<std::string, std::uint64_t>> counters)
      : counters_(std::move(counters)) {}
  core::Result<CachePurgeResult> purge_resource(const meta::MetaStore&, std::string_view index,
                                                std::string_view resource, bool apply) const override {
    seen = std::string(index) + "/" + std::string(resource) + (apply ? "!" : "?");
    return CachePurgeResult{"Canonical-" + std::string(resource), counters_};
  }
  mutable std::string seen;

 private:
  std::vector<std::pair<std::string, std::uint64_t>> counters_;
};

TEST(PurgeCachedResource, ReportsTheAdaptersCountersForTheNamedIndex) {
  Purge p;
  std::vector<config::resolve::ResolvedIndex> indexes(2);
  indexes[0].name = "pypi-cache";
  indexes[0].ecosystem = "pypi";
  indexes[1].name = "images";
  indexes[1].ecosystem = "oci";
  auto fake = std::make_shared<FakeMaintenance>(std::vector<std::pair<std::string, std::uint64_t>>{{"pages", 2},
                                                                                                   {"files", 5}});
  p.registry = index::test_support::activate_with_service(
      index::ServiceKind::kCacheMaintenance,
      {{"pypi", fake}, {"oci", std::make_shared<FakeMaintenance>(std::vector<std::pair<std::string, std::uint64_t>>{})},
       {"cargo", std::make_shared<index::EcosystemService>()}});

  std::ostringstream out;
  ASSERT_TRUE(purge_cached_resource(indexes, p.registry, p.store, "pypi-cache", "Flask", true, out));
  EXPECT_EQ(out.str(), "action\ttarget\tindex\tresource\tpages\tfiles\nremoved\tresource\tpypi-cache\tCanonical-Flask\t2\t5\n");
  EXPECT_EQ(fake->seen, "pypi-cache/Flask!");
  std::ostringstream bare;
  ASSERT_TRUE(purge_cached_resource(indexes, p.registry, p.store, "images", "app", false, bare));
  EXPECT_EQ(bare.str(), "action\ttarget\tindex\tresource\ndry-run\tresource\timages\tCanonical-app\n");

  std::ostringstream unused;
  EXPECT_EQ(purge_cached_resource(indexes, p.registry, p.store, "PYPI-cache", "x", false, unused).error().message(),
            "unknown index PYPI-cache");
  indexes[1].ecosystem = "npm";
  EXPECT_EQ(purge_cached_resource(indexes, p.registry, p.store, "images", "x", false, unused).error().message(),
            "the npm ecosystem does not support cache purge");
  // A service under the kind that cannot purge is no capability.
  indexes[1].ecosystem = "cargo";
  EXPECT_EQ(purge_cached_resource(indexes, p.registry, p.store, "images", "x", false, unused).error().message(),
            "the cargo ecosystem does not support cache purge");
  EXPECT_TRUE(unused.str().empty());
}

}  // namespace
}  // namespace didiz::app::operator_commands
