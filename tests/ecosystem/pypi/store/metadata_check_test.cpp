#include "ecosystem/pypi/store/metadata_check.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <streambuf>

#include "ecosystem/pypi/store/check_rules.hpp"
#include "ecosystem/pypi/store/plugins/maintenance_plugins.hpp"
#include "storage/meta/records/fixture.hpp"
#include "storage/meta/temp_dir.hpp"
#include "ecosystem/pypi/store/maintenance_fixture.hpp"

namespace didiz::pypi {
namespace {

using namespace test_support;
using storage::meta::MetaStore;
using storage::meta::test_support::open_store;
using storage::meta::test_support::TempDir;

TEST(MetadataCheckRules, FileUrlKeysSplitAtTheLongestConfiguredName) {
  const std::vector<std::string> configured{"a", "a/b"};
  struct Case {
    std::vector<std::string> names;
    std::string rest;
    std::string value;
    bool passes;
  };
  const Case cases[] = {
      {configured, "a/b/foo/" + kHexA, "u\nmain", true},
      // After a/ the segment foo is followed by bar/ and the digest.
      {configured, "a/foo/bar/" + kHexA, "u\nmain", false},
      {{}, "mirror/foo/" + kHexA, "u\nmain", true},
      {{}, "mirror/foo/bar/" + kHexA, "u\nmain", false},
      {{}, "mirror/foo/" + kHexA.substr(1), "u\nmain", false},
      {{}, "mirror/foo/A" + kHexA.substr(1), "u\nmain", false},
      {{}, "mirror/foo/" + kHexA, "https://files/p.whl", false},  // no line feed
      {{}, "/foo/" + kHexA, "u\nmain", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(check_file_url_row(c.rest, c.value, c.names).has_value(), !c.passes) << c.rest;
  }

  struct Split {
    std::vector<std::string> names;
    std::string rest;
    std::optional<std::pair<std::string, std::string>> split;
  };
  const Split splits[] = {
      {{"a", "a/b"}, "a/b/x", std::pair{"a/b"s, "x"s}},
      {{"a/b", "a"}, "a/b/x", std::pair{"a/b"s, "x"s}},
      {{"a", "a/b"}, "a/c/x", std::pair{"a"s, "c/x"s}},
      {{"a", "a/b"}, "a/b", std::pair{"a"s, "b"s}},
      {{"a/b"}, "a/b/", std::pair{"a/b"s, ""s}},
      {{"ab"}, "a/b/x", std::nullopt},
      {{}, "a/b/x", std::nullopt},
  };
  for (const auto& s : splits) {
    auto got = split_checked_index_key(s.rest, s.names);
    std::optional<std::pair<std::string, std::string>> shown;
    if (got) shown = std::pair{std::string(got->first), std::string(got->second)};
    EXPECT_EQ(shown, s.split) << s.rest;
  }
}

TEST(MetadataCheckRules, EachFamilyNamesItsProblem) {
  const auto invalid = std::optional<std::string>("invalid record");
  EXPECT_EQ(check_metadata_row(kHexA, kHexB), std::nullopt);
  EXPECT_EQ(check_metadata_row(kHexA, kHexB + "\n"), invalid);
  EXPECT_EQ(check_metadata_row(kHexA.substr(1), kHexB), invalid);
  EXPECT_EQ(check_publication_row(""), std::nullopt);
  EXPECT_EQ(check_publication_row("up\n" + kHexA + "\nmain\n"), std::nullopt);
  EXPECT_EQ(check_publication_row("up\n" + kHexA), invalid);  // two lines
  EXPECT_EQ(check_project_row("mirror/foo", "Foo"), std::nullopt);
  EXPECT_EQ(check_project_row("mirror/", "Foo"), invalid);
  EXPECT_EQ(check_project_row("/foo", "Foo"), invalid);
  EXPECT_EQ(check_project_row("mirror/foo", ""), invalid);
  EXPECT_EQ(check_override_row("mirror/foo", R"({"hidden":true,"yanked":false})"), "invalid key");
  EXPECT_EQ(check_override_row("mirror/foo/f.whl", R"({"hidden":true,"yanked":false})"), std::nullopt);
  EXPECT_NE(check_override_row("mirror/foo/f.whl", "[]"), std::nullopt);
  EXPECT_EQ(check_provenance_row(kHexA + "\n5"), std::nullopt);
  EXPECT_EQ(check_provenance_row("A" + kHexA.substr(1) + "\n5"), invalid);
  EXPECT_EQ(check_index_page_row(good_page()), std::nullopt);
  CachedIndex not_detail;
  not_detail.body = "[1]";
  EXPECT_EQ(check_index_page_row(not_detail.encode()), "invalid project detail");
  auto empty = check_index_page_row("");
  ASSERT_TRUE(empty.has_value());
  EXPECT_NE(*empty, "invalid project detail");
}

struct CheckRun {
  TempDir dir;
  MetaStore store = open_store(dir);
  storage::blob::BlobStorage blobs = storage::blob::BlobStorage::filesystem(dir.path(), nullptr);
  std::vector<config::resolve::ResolvedIndex> indexes{proxy_index("mirror"), hosted_index("h"),
                                                      virtual_index("all")};
  std::ostringstream out;

  PypiStoreResult<std::uint64_t> check() {
    out.str("");
    return check_pypi_metadata(store, blobs, indexes, out);
  }
};

TEST(MetadataCheck, AnEmptyStoreWritesNothing) {
  CheckRun run;
  EXPECT_EQ(run.check().value(), 0u);
  EXPECT_EQ(run.out.str(), "");
}

TEST(MetadataCheck, UnreadableRowsCloseTheirFamilyWithAnUncountedMarker) {
  CheckRun run;
  put_rows(run.store, {{"pypi\0f\0mirror/p/"s + kHexA, "\xff\xfe"s}});
  EXPECT_EQ(run.check().value(), 1u);
  EXPECT_EQ(run.out.str(), "metadata\tpypi\tfile-url\tmirror/p/" + kHexA +
                               "\tdriver record \"pypi\\0f\\0mirror/p/" + kHexA + "\" is not UTF-8\n"
                               "metadata\tpypi\tfile-url\t*\tscan incomplete\n");

  CheckRun overrides;
  put_rows(overrides.store, {{"pypi\0o\0h/p/a.whl"s, "\xff"s},
                             {"pypi\0o\0h/p/b.whl"s, "\xfe"s},
                             {"pypi\0o\0h/p"s, R"({"hidden":true,"yanked":false})"}});
  EXPECT_EQ(overrides.check().value(), 3u);
  std::istringstream lines(overrides.out.str());
  std::vector<std::string> got;
  for (std::string line; std::getline(lines, line);) got.push_back(line);
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0], "metadata\tpypi\toverride\th/p\tinvalid key");
  EXPECT_TRUE(got[1].starts_with("metadata\tpypi\toverride\th/p/a.whl\tdriver record ")) << got[1];
  EXPECT_TRUE(got[2].starts_with("metadata\tpypi\toverride\th/p/b.whl\tdriver record ")) << got[2];
  EXPECT_EQ(got[3], "metadata\tpypi\toverride\t*\tscan incomplete");
}

TEST(MetadataCheck, ReportsFamiliesInPhaseOrderAndSkipsUnreadKinds) {
  CheckRun run;
  put_rows(run.store, {
                          {"pypi\0a\0h/p/"s + kHexA + "/p.whl", "A" + kHexA.substr(1) + "\n5"},
                          {"pypi\0i\0mirror/good"s, good_page()},
                          {"pypi\0i\0mirror/bad"s, ""},
                          {"pypi\0p\0mirror/"s, "X"},
                          {"pypi\0d\0"s + kHexA, kHexB + "\n"},
                          {"pypi\0n\0mirror/p/"s + kHexA + "/p.whl", "x\n" + kHexA},
                          {"pypi\0v\0garbage"s, "\xff"s},  // active versions are not checked
                          {"pypi\0k\0gone"s, "1\n0"},      // no configured index owns it
                      });
  EXPECT_EQ(run.check().value(), 6u);
  std::istringstream lines(run.out.str());
  std::vector<std::string> labels;
  for (std::string line; std::getline(lines, line);) {
    auto third = line.find('\t', line.find('\t') + 1) + 1;
    labels.push_back(line.substr(third, line.find('\t', third) - third));
  }
  EXPECT_EQ(labels, (std::vector<std::string>{"index", "pep658", "publication", "project", "provenance",
                                               "summary-count"}));
  EXPECT_NE(run.out.str().find("\tpypi\0k\0gone\tno cached or hosted index owns this row\n"s), std::string::npos)
      << run.out.str();
}

TEST(MetadataCheck, UploadBlobsAreLookedUpOneByOne) {
  CheckRun run;
  const std::string stored = store_blob(run.blobs, "stored");
  put_rows(run.store, {
                          {"pypi\0u\0h/p/both-missing.tar.gz"s, upload_value(kHexA, kHexB)},
                          {"pypi\0u\0h/p/present.tar.gz"s, upload_value(stored)},
                          {"pypi\0u\0h/p"s, upload_value(stored)},
                          {"pypi\0u\0bad"s, "{}"},
                      });
  // Four upload lines, then the summaries of h: its count row and both order
  // rows of its two readable uploads are absent.
  EXPECT_EQ(run.check().value(), 7u);
  const std::string text = run.out.str();
  EXPECT_NE(text.find("metadata\tpypi\tupload\th/p/both-missing.tar.gz\tmissing blob " + kHexA + "\n"), std::string::npos);
  EXPECT_NE(text.find("metadata\tpypi\tupload\th/p/both-missing.tar.gz\tmissing blob " + kHexB + "\n"), std::string::npos);
  EXPECT_NE(text.find("metadata\tpypi\tupload\th/p\tinvalid key\n"), std::string::npos);
  EXPECT_NE(text.find("metadata\tpypi\tupload\tbad\tinvalid record\n"), std::string::npos);
  EXPECT_EQ(text.find("\tupload\th/p/present.tar.gz\t"), std::string::npos) << text;
}

TEST(MetadataCheck, AnS3BlobStoreEndsTheCheckAtTheFirstUpload) {
  CheckRun run;
  auto staging = std::make_shared<storage::blob::FileBlobStore>(run.dir.path() / "blob-staging");
  run.blobs = storage::blob::BlobStorage::from_backend(
      storage::blob::BlobBackend::s3(storage::blob::S3BackendHandle{nullptr, staging, true, true}), nullptr);
  put_rows(run.store, {{"pypi\0p\0mirror/"s, "X"}, {"pypi\0u\0h/p/f.tar.gz"s, upload_value(kHexA)}});
  auto failed = run.check();
  ASSERT_FALSE(failed.has_value());
  EXPECT_NE(failed.error().message.find("blocking blob access on the s3 backend"), std::string::npos)
      << failed.error().message;
  EXPECT_EQ(run.out.str(), "metadata\tpypi\tproject\tmirror/\tinvalid record\n");
}

// A stream whose every write fails.
struct RefusingBuffer : std::streambuf {
  int_type overflow(int_type) override { return traits_type::eof(); }
  std::streamsize xsputn(const char*, std::streamsize) override { return 0; }
};

TEST(MetadataCheck, AnOutputThatRefusesEndsTheCheck) {
  CheckRun run;
  put_rows(run.store, {{"pypi\0p\0mirror/"s, "X"}, {"pypi\0p\0/x"s, "X"}});
  RefusingBuffer buffer;
  std::ostream refusing(&buffer);
  auto failed = check_pypi_metadata(run.store, run.blobs, run.indexes, refusing);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message, "failed to write the metadata check report");

  // The plug-in answers the same through the interface.
  PypiMetadataChecker checker;
  std::ostringstream out;
  EXPECT_EQ(checker.check_metadata(run.store, run.blobs, run.indexes, out).value(), 2u);
}

}  // namespace
}  // namespace didiz::pypi
