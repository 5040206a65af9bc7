#include "ecosystem/pypi/store/hosted_rows.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "core/try.hpp"
#include "ecosystem/pypi/store/attestation_rows.hpp"
#include "ecosystem/pypi/store/file_placements.hpp"
#include "ecosystem/pypi/store/index_keys.hpp"
#include "ecosystem/pypi/store/index_values.hpp"
#include "ecosystem/pypi/store/project_names.hpp"
#include "ecosystem/pypi/store/pypi_commit.hpp"
#include "ecosystem/pypi/store/row_key.hpp"
#include "ecosystem/pypi/store/local_rows_fixture.hpp"
#include "storage/meta/records/fixture.hpp"
#include "storage/meta/tables.hpp"
#include "storage/meta/temp_dir.hpp"

namespace didiz::pypi {
namespace {

using namespace std::string_literals;
using storage::meta::DriverTransaction;
using storage::meta::MetaErrorKind;
using storage::meta::MetaStatus;
using storage::meta::MetaStore;
using storage::meta::test_support::open_store;
using storage::meta::test_support::TempDir;

const std::string kHex(64, 'b');

TEST(HostedRows, ProjectScansStopAtTheProjectAndKeepByteOrder) {
  TempDir dir;
  auto store = open_store(dir);
  test_support::put_local_rows(store, {
                      {upload_row_key("team/a", "foo", "pkg-1.0.tar.gz"), "T"},
                      {upload_row_key("team/a", "foo", "pkg-1.0-py3-none-any.whl"), "W"},
                      {upload_row_key("team/a", "foo", "sub/x"), "\xff"},  // values are not looked at
                      {upload_row_key("team/a", "fo", "other.whl"), "O"},
                      {upload_row_key("team/a", "foo2", "other.whl"), "O"},
                      {file_override_key("team/a", "foo", "pkg-1.0.tar.gz"), R"({"hidden":true,"yanked":false})"},
                  });
  auto uploads = load_project_uploads(store, "team/a", "foo");
  ASSERT_TRUE(uploads.has_value());
  EXPECT_EQ(*uploads, (ProjectUploads{{"pkg-1.0-py3-none-any.whl", "W"}, {"pkg-1.0.tar.gz", "T"}, {"sub/x", "\xff"}}));
  EXPECT_TRUE(load_project_uploads(store, "team/a", "nothing")->empty());
  EXPECT_EQ(*read_upload_row(store, "team/a", "fo", "other.whl"), "O");
  EXPECT_EQ(*read_upload_row(store, "team/a", "fo", "missing.whl"), std::nullopt);

  auto overrides = load_file_overrides(store, "team/a", "foo");
  ASSERT_TRUE(overrides.has_value()) << overrides.error().text();
  ASSERT_EQ(overrides->size(), 1u);
  EXPECT_TRUE(overrides->at("pkg-1.0.tar.gz").hidden);
  EXPECT_TRUE(load_file_overrides(store, "team/a", "fo")->empty());

  // One bad override fails the whole load, naming the row.
  test_support::put_local_rows(store, {{file_override_key("team/a", "foo", "z.whl"), "[1]"}});
  EXPECT_FALSE(load_file_overrides(store, "team/a", "foo").has_value());
  test_support::put_local_rows(store, {{file_override_key("team/a", "foo", "z.whl"), "\xff"}});
  EXPECT_EQ(load_file_overrides(store, "team/a", "foo").error().kind(), MetaErrorKind::DriverRecordUtf8);
}

TEST(HostedRows, ProvenanceReferenceIsReadOnlyInItsVersionedForm) {
  TempDir dir;
  auto store = open_store(dir);
  struct Case {
    std::optional<std::string> stored;
    std::optional<StoredProvenanceRef> expected;
    bool fails = false;
  } cases[] = {
      {std::nullopt, std::nullopt},
      {R"({"version":1,"sha256":")" + kHex + R"(","size":77})", StoredProvenanceRef{kHex, 77}},
      {kHex + "\n1234", std::nullopt},  // older form: no reference
      {kHex, std::nullopt, true},
      {kHex + "\nx", std::nullopt, true},
      {R"({"version":2,"sha256":"a","size":1})", std::nullopt, true},
  };
  const std::string key = provenance_row_key("h", "demo", kHex, "demo-1.0.tar.gz");
  for (const auto& c : cases) {
    auto cleared = commit_pypi_rows(store, true, "t", [&](DriverTransaction& txn) -> MetaStatus {
      DIDIZ_TRY_VOID(txn.remove_local(key));
      if (c.stored) DIDIZ_TRY_VOID(txn.put_local(key, *c.stored));
      return {};
    });
    ASSERT_TRUE(cleared.has_value());
    auto r = load_provenance_reference(store, "h", "demo", kHex, "demo-1.0.tar.gz");
    if (c.fails) {
      EXPECT_FALSE(r.has_value()) << *c.stored;
    } else {
      ASSERT_TRUE(r.has_value()) << r.error().text();
      EXPECT_EQ(*r, c.expected);
    }
  }
}

TEST(ProjectNames, ListMergesCatalogAndDropsExcludedNames) {
  TempDir dir;
  auto store = open_store(dir);
  const std::string gen = "00000000000000000007";
  test_support::put_local_rows(store, {
                      {project_row_key("idx", "attrs"), "attrs"},
                      {project_row_key("idx", "django"), "Django"},
                      {project_row_key("idx", "both"), "Both-From-Project"},
                      {project_row_key("idx", "gone"), "gone"},
                      {project_row_key("idx", "zero"), "zero"},
                      {project_row_key("idx", "neg"), "neg"},
                      {project_row_key("idx", "plus"), "plus"},
                      {project_row_key("idx", "bare0"), "bare0"},
                      {project_row_key("idx", "abc"), "abc"},
                      {project_row_key("idx2", "other"), "other"},
                      {pypi_row_key(kCatalogStateRowKind, {"idx"}),
                       R"({"active":{"generation":7,"source":"s","url":"u","format":"json","etag":null,"last_modified":null,"last_serial":null,"fetched_at_unix":0,"bytes":0,"projects":0},"staging":null,"retired":null,"next_generation":8})"},
                      {pypi_row_key(kCatalogProjectRowKind, {"idx", gen, "both"}), "both-from-catalog"},
                      {pypi_row_key(kCatalogProjectRowKind, {"idx", gen, "catalogonly"}), "CatalogOnly"},
                      {pypi_row_key(kCatalogProjectRowKind, {"idx", gen, "gone"}), "gone"},
                      {pypi_row_key(kCatalogProjectRowKind, {"idx", "00000000000000000006", "old"}), "old"},
                      {missing_project_key("idx", "gone"), ""},
                      {project_counters_key("idx", "zero"), "0\n3"},
                      {project_counters_key("idx", "neg"), "-2\n0"},
                      {project_counters_key("idx", "plus"), "+3\n3"},
                      {project_counters_key("idx", "bare0"), "0"},
                      {project_counters_key("idx", "abc"), "abc\n1"},
                  });
  auto names = list_index_projects(store, "idx");
  ASSERT_TRUE(names.has_value()) << names.error().text();
  EXPECT_EQ(*names, (std::vector<std::string>{"Both-From-Project", "CatalogOnly", "Django", "abc", "attrs", "bare0",
                                              "plus"}));
  EXPECT_TRUE(list_index_projects(store, "empty")->empty());

  test_support::put_local_rows(store, {{project_row_key("idx", "bad"), "\xff"}});
  EXPECT_EQ(list_index_projects(store, "idx").error().kind(), MetaErrorKind::DriverRecordUtf8);
  test_support::put_local_rows(store, {{pypi_row_key(kCatalogStateRowKind, {"idx2"}), "not json"}});
  EXPECT_FALSE(list_index_projects(store, "idx2").has_value());

  EXPECT_EQ(*load_project_record(store, "idx", "django"), "Django");
  EXPECT_EQ(*load_project_record(store, "idx", "nothing"), std::nullopt);
}

TEST(ProjectNames, CachedPageProjectsOfOneIndex) {
  TempDir dir;
  auto store = open_store(dir);
  test_support::put_local_rows(store, {
                      {pypi_row_key(kCachedPageRowKind, {"idx", "a"}), "x"},
                      {pypi_row_key(kCachedPageRowKind, {"idx", "b"}), "x"},
                      {pypi_row_key(kCachedPageRowKind, {"idx2", "c"}), "x"},
                      {pypi_row_key(kCachedPageRowKind, {"idx", "d", "e"}), "x"},
                      {pypi_row_key(kCachedPageRowKind, {"idx", ""}), "x"},
                  });
  std::set<std::string> names{"kept"};
  ASSERT_TRUE(collect_cached_page_projects(store, "idx", names).has_value());
  EXPECT_EQ(names, (std::set<std::string>{"a", "b", "kept"}));
}

TEST(FilePlacements, OneSnapshotInRequestOrder) {
  TempDir dir;
  auto store = open_store(dir);
  // No requests: nothing read, nothing failed.
  EXPECT_TRUE(snapshot_file_placements(store, {})->empty());

  const std::string d1(64, '1'), d2(64, '2');
  test_support::put_local_rows(store, {{file_url_key("own", "demo", d1), "https://f/1\nown\n12"}});
  std::vector<FilePlacementRequest> requests{
      {"one.whl", "demo", d1, "own"},
      {"again.whl", "demo", d1, std::nullopt},
      {"two.whl", "demo", d2, "own"},  // no file-url row
  };
  // Before any placement was written the table may not exist: no placements.
  auto before = snapshot_file_placements(store, requests);
  ASSERT_TRUE(before.has_value()) << before.error().error.text();
  ASSERT_EQ(before->size(), 3u);
  EXPECT_EQ((*before)[0].record, (FileUrlRecord{"https://f/1", "own", 12, std::nullopt}));
  EXPECT_EQ((*before)[1].record, std::nullopt);
  EXPECT_EQ((*before)[2].record, std::nullopt);
  for (const auto& s : *before) EXPECT_EQ(s.placement, std::nullopt);

  using storage::meta::content::ArtifactSource;
  ASSERT_TRUE(storage::meta::content::put_artifact_placement(store, d1, ArtifactSource::Hosted).has_value());
  auto after = snapshot_file_placements(store, requests);
  ASSERT_TRUE(after.has_value());
  ASSERT_TRUE((*after)[0].placement.has_value());
  EXPECT_EQ((*after)[0].placement, (*after)[1].placement);  // one digest, one placement
  EXPECT_EQ((*after)[0].placement->source, ArtifactSource::Hosted);
  EXPECT_EQ((*after)[2].placement, std::nullopt);

  // A file-url row that does not decode names its own request.
  test_support::put_local_rows(store, {{file_url_key("own", "demo", d2), "only-one-line"}});
  auto broken = snapshot_file_placements(store, requests);
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error().filename, "two.whl");
}

UpstreamAttestation attestation(std::string url) {
  UpstreamAttestation a = UpstreamAttestation::remote_only(std::move(url), "src", "demo", "https://up");
  a.etag = "e1";
  a.fetched_at_unix = 100;
  return a;
}

TEST(AttestationRows, ReplaceOnlyOverTheExpectedRecord) {
  TempDir dir;
  auto store = open_store(dir);
  const UpstreamAttestation stored = attestation("https://f/x.whl.provenance");
  const std::string key = provenance_record_key("m", "doc", "x.whl", "demo");
  test_support::put_local_rows(store, {{key, encode_cached_attestation(stored)}});
  ASSERT_EQ(*load_cached_attestation(store, "m", "doc", "x.whl", "demo"), stored);
  EXPECT_EQ(*load_cached_attestation(store, "m", "doc", "y.whl", "demo"), std::nullopt);

  // Identity changes are refused before the store is touched.
  UpstreamAttestation moved = stored;
  moved.url = "https://elsewhere";
  EXPECT_EQ(replace_cached_attestation(store, "m", "doc", "x.whl", stored, moved).error().text(),
            "attestation cache replacement changed its source identity");
  UpstreamAttestation no_upstream = stored;
  no_upstream.upstream.reset();
  EXPECT_FALSE(replace_cached_attestation(store, "m", "doc", "x.whl", stored, no_upstream).has_value());

  // Two refreshes from the same read: the first replaces, the second finds the row changed.
  UpstreamAttestation first = stored;
  first.etag = "e2";
  first.fresh_secs = 60;
  UpstreamAttestation second = stored;
  second.fetched_at_unix = 200;
  EXPECT_EQ(replace_cached_attestation(store, "m", "doc", "x.whl", stored, first), true);
  EXPECT_EQ(replace_cached_attestation(store, "m", "doc", "x.whl", stored, second), false);
  EXPECT_EQ(*load_cached_attestation(store, "m", "doc", "x.whl", "demo"), first);
  EXPECT_EQ(*store.current_serial(), 0u);  // cached rows are never journaled

  // A removed row is not recreated.
  EXPECT_EQ(replace_cached_attestation(store, "m", "gone", "x.whl", stored, first), false);
  EXPECT_EQ(*load_cached_attestation(store, "m", "gone", "x.whl", "demo"), std::nullopt);
  test_support::put_local_rows(store, {{key, "garbage"}});
  EXPECT_FALSE(replace_cached_attestation(store, "m", "doc", "x.whl", first, first).has_value());
}

TEST(AttestationRows, ReadOnlyStoreRefuses) {
  TempDir dir;
  const UpstreamAttestation stored = attestation("https://f/x");
  {
    auto store = open_store(dir);
    test_support::put_local_rows(store, {{provenance_record_key("m", "d", "x", "demo"), encode_cached_attestation(stored)}});
  }
  auto ro = MetaStore::open_read_only(dir.db());
  ASSERT_TRUE(ro.has_value()) << ro.error().text();
  UpstreamAttestation next = stored;
  next.etag = "e9";
  auto refused = replace_cached_attestation(*ro, "m", "d", "x", stored, next);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().is_read_only_refusal());
  EXPECT_TRUE(refused.error().text().ends_with("metadata store is read-only")) << refused.error().text();
}

}  // namespace
}  // namespace didiz::pypi
