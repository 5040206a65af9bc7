#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/text/digest.hpp"
#include "driver/cache/blob_check_report.hpp"
#include "driver/cache/failing_sink.hpp"
#include "driver/cache/cache_listing_report.hpp"
#include "storage/blob/s3/backend.hpp"
#include "storage/blob/store.hpp"
#include "storage/meta/records/repository.hpp"
#include "storage/meta/temp_dir.hpp"

namespace didiz::driver::cache {
namespace {

namespace fs = std::filesystem;
namespace sb = storage::blob;
namespace sm = storage::meta;

std::string sha(std::string_view bytes) { return core::text::sha256_hex(bytes); }

// A node with a metadata store and a filesystem blob tree written by hand.
struct Node {
  sm::test_support::TempDir dir;
  sm::MetaStore store = *sm::MetaStore::open(dir.db());
  std::shared_ptr<sb::FileBlobStore> files = std::make_shared<sb::FileBlobStore>(dir.path() / "blobs");
  sb::BlobBackend backend = sb::BlobBackend::filesystem(files);
  index::EcosystemRegistry activated;

  fs::path write(const fs::path& relative, std::string_view bytes) const {
    const fs::path path = files->root() / relative;
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  // Stores `bytes` at its content address; answers its digest.
  std::string blob(std::string_view bytes) const {
    const std::string d = sha(bytes);
    write(fs::path("sha256") / d.substr(0, 2) / d.substr(2, 2) / d, bytes);
    return d;
  }
  void repository(const std::string& route, const std::string& ecosystem) const {
    sm::NewRepository repo{route, "Display", ecosystem, core::codec::Value::object()};
    ASSERT_TRUE(sm::create_repository(store, repo, "usr_1", 1));
  }
};

// A driver answering a fixed number of problems with one line of its own, or failing.
struct FakeDriver final : CacheMaintenanceDriver {
  std::string line;
  std::uint64_t problems = 0;
  bool fail = false;
  core::Result<std::uint64_t> fsck_metadata(const sm::MetaStore&, const sb::BlobBackend&,
                                            const index::EcosystemRegistry&, ReportSink& sink) const override {
    if (fail) return std::unexpected(core::Error("index table unreadable"));
    if (!line.empty()) (void)sink.write(line);
    return problems;
  }
};

using test_support::FailingSink;

sb::BlobBackend s3_backend(const Node& node) {
  // Never contacted: every report refuses S3 before touching the bucket.
  sb::S3BackendHandle handle{nullptr, node.files, true, true};
  return sb::BlobBackend::s3(handle);
}

TEST(BlobCheckReport, AnEmptyStoreIsOk) {
  Node node;
  StringReportSink sink;
  ASSERT_TRUE(blob_check_report({}, node.store, node.backend, node.activated, sink));
  EXPECT_EQ(sink.text(), "ok\n");
}

TEST(BlobCheckReport, ReportsMissingCheckersDriverLinesAndEveryBadBlob) {
  Node node;
  node.repository("a", "cargo");
  node.repository("b", "cargo");  // one line per ecosystem, however many name it
  node.repository("c", "pypi");
  auto pypi = std::make_shared<FakeDriver>();
  pypi->line = "pypi\tproject\tx\tdangling\n";
  pypi->problems = 1;
  CacheMaintenanceDrivers drivers{{"pypi", pypi}};

  node.blob("fine");
  const std::string altered = node.blob("original");
  node.write(fs::path("sha256") / altered.substr(0, 2) / altered.substr(2, 2) / altered, "changed");
  const std::string misplaced = sha("misplaced");
  const fs::path stray = node.write(fs::path("sha256") / misplaced.substr(0, 2) / "zz" / misplaced, "misplaced");
  node.write("sha256/ab/.didiz-stage-123", "in progress");

  StringReportSink sink;
  ASSERT_TRUE(blob_check_report(drivers, node.store, node.backend, node.activated, sink));
  const std::string& text = sink.text();
  EXPECT_TRUE(text.starts_with("metadata\tcargo\tmissing checker\npypi\tproject\tx\tdangling\n")) << text;
  EXPECT_NE(text.find("blob\tpath\t" + stray.string() + "\tinvalid content-addressed path\n"), std::string::npos);
  EXPECT_NE(text.find("blob\thash\t" + altered + "\tdigest mismatch\n"), std::string::npos);
  EXPECT_EQ(text.find(".didiz-stage-"), std::string::npos);
  EXPECT_TRUE(text.ends_with("problems\t4\n")) << text;
}

TEST(BlobCheckReport, FailuresStopTheReportWithoutASummary) {
  Node node;
  node.repository("a", "cargo");
  node.blob("x");
  {
    StringReportSink sink;
    auto r = blob_check_report({}, node.store, s3_backend(node), node.activated, sink);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), CacheMaintenanceError::Kind::BlobScan);
    EXPECT_EQ(r.error().text(), "scan blob files");
    EXPECT_NE(r.error().cause().find("blocking blob access on the s3 backend"), std::string::npos) << r.error().cause();
    EXPECT_EQ(sink.text(), "metadata\tcargo\tmissing checker\n");
  }
  {
    auto broken = std::make_shared<FakeDriver>();
    broken->fail = true;
    StringReportSink sink;
    auto r = blob_check_report({{"cargo", broken}}, node.store, node.backend, node.activated, sink);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "fsck ecosystem metadata: index table unreadable");
    EXPECT_EQ(sink.text(), "");
  }
  {
    FailingSink sink;
    auto r = blob_check_report({}, node.store, node.backend, node.activated, sink);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), CacheMaintenanceError::Kind::Write);
    EXPECT_EQ(r.error().to_error().message(), r.error().text());
  }
  {
    // A blob line the sink refuses ends the walk as a blob-scan failure (an
    // I/O error of the filesystem backend's listing).
    node.write("sha256/zz/stray", "stray");
    FailingSink sink;
    sink.ok = 1;
    auto r = blob_check_report({}, node.store, node.backend, node.activated, sink);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), CacheMaintenanceError::Kind::BlobScan);
    EXPECT_EQ(r.error().cause(), "filesystem blob backend list: I/O error");
    // The report keeps its fixed wording; the chain logged beneath it still
    // carries the system's own reason.
    EXPECT_EQ(r.error().to_error().chain(),
              (std::vector<std::string>{"scan blob files", "filesystem blob backend list: I/O error", "disk full"}));
    EXPECT_EQ(sink.out, "metadata\tcargo\tmissing checker\n");
  }
}

CachedPageSummary page(std::string index, std::int64_t fetched, std::optional<std::int64_t> fresh,
                       std::uint64_t size) {
  return {std::move(index), "requests", "simple/requests", fetched, fresh, size, size * 2};
}

TEST(CacheListingReport, PagesAgeAndStalenessFollowTheirFreshness) {
  const std::int64_t now = 10'000;
  struct Case {
    std::int64_t fetched;
    std::optional<std::int64_t> fresh;
    std::int64_t default_fresh;
    std::int64_t age;
    bool stale;
  };
  for (const Case& c : {Case{now - 600, 600, 0, 600, true}, Case{now - 599, 600, 0, 599, false},
                        Case{now - 5, std::nullopt, 0, 5, true}, Case{now + 50, std::nullopt, 100, 0, false},
                        Case{INT64_MIN, 10, 0, INT64_MAX, true}}) {
    auto p = page("pypi", c.fetched, c.fresh, 1);
    EXPECT_EQ(cached_page_age(p, now), c.age) << c.fetched;
    EXPECT_EQ(cached_page_is_stale(p, c.default_fresh, now), c.stale) << c.fetched;
  }
}

TEST(CacheListingReport, ListsPagesThenBlobsUnlessPageFiltersAreGiven) {
  Node node;
  const std::string big = node.blob(std::string(100, 'b'));
  const std::string small = node.blob("s");
  node.write("sha256/00/11/not-a-digest", "x");
  PageGroups pages{{page("pypi", 9'000, 600, 50), page("mirror", 9'999, std::nullopt, 500)}};
  const std::string header = "kind\tindex\tresource\tdigest\tage_secs\tfresh_secs\tstale\tsize_bytes\tkey\n";
  const std::string stale_line = "index\tpypi\trequests\t\t1000\t600\ttrue\t50\tsimple/requests\n";
  const std::string fresh_line = "index\tmirror\trequests\t\t1\t-\tfalse\t500\tsimple/requests\n";
  const fs::path big_path = node.files->blob_path(big);

  StringReportSink all;
  ASSERT_TRUE(cache_listing_report(pages, node.backend, {}, 300, 10'000, all));
  EXPECT_TRUE(all.text().starts_with(header + stale_line + fresh_line));
  EXPECT_NE(all.text().find("blob\t\t\t" + big + "\t-\t-\t-\t100\t" + big_path.string() + "\n"), std::string::npos);
  EXPECT_NE(all.text().find(small), std::string::npos);
  EXPECT_EQ(all.text().find("not-a-digest"), std::string::npos);

  CacheListArgs stale;
  stale.stale = true;
  StringReportSink only_stale;
  ASSERT_TRUE(cache_listing_report(pages, node.backend, stale, 300, 10'000, only_stale));
  EXPECT_EQ(only_stale.text(), header + stale_line);

  CacheListArgs sized;
  sized.min_size_bytes = 100;
  StringReportSink large;
  ASSERT_TRUE(cache_listing_report(pages, node.backend, sized, 300, 10'000, large));
  EXPECT_TRUE(large.text().starts_with(header + fresh_line + "blob\t\t\t" + big)) << large.text();
  EXPECT_EQ(large.text().find(small), std::string::npos);

  CacheListArgs by_digest;
  by_digest.digest = small;
  StringReportSink one;
  ASSERT_TRUE(cache_listing_report({}, node.backend, by_digest, 300, 10'000, one));
  EXPECT_EQ(one.text(), header + "blob\t\t\t" + small + "\t-\t-\t-\t1\t" + node.files->blob_path(small).string() + "\n");

  StringReportSink on_s3;
  auto refused = cache_listing_report(pages, s3_backend(node), {}, 300, 10'000, on_s3);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "scan blob files");
  EXPECT_EQ(on_s3.text(), header + stale_line + fresh_line);

  FailingSink failing;
  failing.ok = 1;
  auto cut = cache_listing_report(pages, node.backend, {}, 300, 10'000, failing);
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().kind(), CacheMaintenanceError::Kind::PageOutput);
  EXPECT_EQ(cut.error().text(), "scan cached index pages");
}

TEST(CacheSizeReport, CountsPagesBlobsInvalidPathsStagesAndCounters) {
  Node node;
  StringReportSink empty;
  ASSERT_TRUE(cache_size_report({}, {}, node.backend, 0, 0, empty));
  EXPECT_EQ(empty.text(),
            "index_pages\t0\nstale_index_pages\t0\nindex_bytes\t0\nblob_files\t0\nblob_bytes\t0\n"
            "invalid_blob_paths\t0\nstage_files\t0\nstage_bytes\t0\n");

  node.blob("12345");
  node.write("sha256/00/11/not-a-digest", "xyz");
  node.write("sha256/aa/.didiz-stage-1", "12");
  PageGroups pages{{page("pypi", 0, 10, 5)}, {page("mirror", 95, 10, 7)}};
  StringReportSink sink;
  ASSERT_TRUE(cache_size_report(pages, {{"pypi_projects", 4}}, node.backend, 0, 100, sink));
  EXPECT_EQ(sink.text(),
            "index_pages\t2\nstale_index_pages\t1\nindex_bytes\t24\nblob_files\t2\nblob_bytes\t8\n"
            "invalid_blob_paths\t1\nstage_files\t1\nstage_bytes\t2\npypi_projects\t4\n");

  StringReportSink on_s3;
  auto refused = cache_size_report(pages, {}, s3_backend(node), 0, 100, on_s3);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), CacheMaintenanceError::Kind::BlobScan);
  EXPECT_EQ(on_s3.text(), "");
}

}  // namespace
}  // namespace didiz::driver::cache
