#include <gtest/gtest.h>

#include "core/try.hpp"
#include "ecosystem/pypi/policy/issuer_set.hpp"
#include "ecosystem/pypi/store/index_keys.hpp"
#include "ecosystem/pypi/store/mirror_support.hpp"
#include "ecosystem/pypi/store/page_metadata.hpp"
#include "ecosystem/pypi/store/pypi_commit.hpp"
#include "storage/meta/records/fixture.hpp"
#include "storage/meta/temp_dir.hpp"

namespace didiz::pypi {
namespace {

TEST(MirrorSupport, SkippedPagesParseErrorsAndConcurrency) {
  std::string report;
  MirrorRunCounters counters;
  record_skipped_page(report, counters, "team/pypi", "demo", "R\twith tab");
  EXPECT_EQ(report, "page\tteam/pypi\tdemo\t\t\t\t\tskipped\tR\twith tab\n");
  EXPECT_EQ(counters.skipped_files, 1u);

  auto parsed = parse_cached_project_detail("demo", R"({"meta":{"api-version":"1.0"},"name":"demo","files":[]})");
  ASSERT_TRUE(parsed.has_value()) << parsed.error().message();
  EXPECT_EQ(parsed->name, "demo");
  auto broken = parse_cached_project_detail("demo", "{");
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error().message(), "parse cached project demo");

  std::vector<driver::rate_limit::IndexAdmissionSnapshot> limits(2);
  limits[0].index = "capped";
  limits[0].limit = 3;
  limits[1].index = "zero";
  EXPECT_EQ(index_fetch_concurrency(limits, "capped"), 3u);
  EXPECT_EQ(index_fetch_concurrency(limits, "zero"), 8u);
  EXPECT_EQ(index_fetch_concurrency(limits, "unknown"), 8u);
}

TEST(IssuerSet, OneStatePerDistinctIssuer) {
  using Issuers = std::vector<std::string>;
  EXPECT_EQ(build_issuer_verifiers(Issuers{"https://a.example"}, "  \t", nullptr), std::nullopt);
  EXPECT_EQ(build_issuer_verifiers(Issuers{}, "aud", nullptr), std::nullopt);
  for (const char* bad : {"http://a.example", "https://u@a.example", "https://u:p@a.example", "https://a.example/?q=1",
                          "https://a.example/#f", "a.example"}) {
    EXPECT_EQ(build_issuer_verifiers(Issuers{"https://ok.example", bad}, "aud", nullptr), std::nullopt) << bad;
  }
  auto set = build_issuer_verifiers(
      Issuers{"https://id.example/tenant", "https://id.example/tenant/", "https://id.example/tenant", "https://root.example/"},
      " aud ", nullptr);
  ASSERT_TRUE(set.has_value());
  EXPECT_EQ(set->audience, " aud ");
  ASSERT_EQ(set->issuers.size(), 3u);
  EXPECT_EQ(set->issuers.at("https://id.example/tenant")->discovery_url().path(),
            "/tenant/.well-known/openid-configuration");
  EXPECT_EQ(set->issuers.at("https://id.example/tenant/")->discovery_url().path(),
            "/tenant/.well-known/openid-configuration");
  EXPECT_EQ(set->issuers.at("https://root.example/")->discovery_url().path(), "/.well-known/openid-configuration");
}

TEST(PageMetadata, StoredDigestsOfFilesWithoutAdvertisedMetadata) {
  storage::meta::test_support::TempDir dir;
  auto store = storage::meta::test_support::open_store(dir);
  const std::string a(64, 'a'), b(64, 'b'), c(64, 'c');
  auto done = commit_pypi_rows(store, false, "t", [&](storage::meta::DriverTransaction& txn) -> storage::meta::MetaStatus {
    DIDIZ_TRY_VOID(txn.put_local(metadata_record_key(a), "meta-a"));
    return txn.put_local(metadata_record_key(c), "meta-c");
  });
  ASSERT_TRUE(done.has_value());
  auto f = [](std::string name, std::string digest, bool advertised = false) {
    IncomingFile file;
    file.filename = std::move(name);
    file.hashes["sha256"] = std::move(digest);
    if (advertised) file.core_metadata = MetadataMarker::available();
    return file;
  };
  std::vector<IncomingFile> files{f("x-1.0-py3-none-any.WHL", a), f("x-1.0.tar.gz", a), f("x-1.0.zip", c),
                                  f("x-2.0.tar.gz", b), f("x-3.0.tar.gz", c, true)};
  auto got = load_page_metadata_records(store, files);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, (std::map<std::string, std::string>{{a, "meta-a"}}));
  std::vector<IncomingFile> advertised{f("x-3.0.tar.gz", c, true)};
  EXPECT_TRUE(load_page_metadata_records(store, advertised)->empty());
}

}  // namespace
}  // namespace didiz::pypi
