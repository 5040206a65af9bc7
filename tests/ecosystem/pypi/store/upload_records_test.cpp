#include <gtest/gtest.h>

#include "ecosystem/pypi/store/metadata_record.hpp"
#include "ecosystem/pypi/store/release_imports_record.hpp"
#include "ecosystem/pypi/store/uploaded.hpp"

namespace didiz::pypi {
namespace {

const std::string kFile =
    R"({"filename":"demo-1.0.tar.gz","url":"demo-1.0.tar.gz","hashes":{},"yanked":false,"core-metadata":false})";

std::string roundtrip(const std::string& in) {
  auto r = deserialize_uploaded(in);
  EXPECT_TRUE(r.has_value()) << in << ": " << (r ? "" : r.error().display());
  return r ? serialize_uploaded(*r) : std::string();
}

TEST(Uploaded, RoundTripTable) {
  struct Case {
    std::string in, out;
  };
  const std::string two = R"({"version":"1.0","file":)" + kFile + "}";
  const Case cases[] = {
      {two, two},
      {R"({"version":"1.0","file":)" + kFile + R"(,"imports":null,"trashed":null})", two},
      {R"(["1.0",)" + kFile + "]", two},
      {R"(["1.0",)" + kFile + ",null,null]", two},
      {R"({"trashed":{"deleted_at_unix":-1},"version":"1.0","file":)" + kFile + "}",
       R"({"version":"1.0","file":)" + kFile + R"(,"trashed":{"deleted_at_unix":-1}})"},
      {R"({"version":"1.0","file":)" + kFile + R"(,"trashed":{"reason":"r","actor":"a","deleted_at_unix":5}})",
       R"({"version":"1.0","file":)" + kFile + R"(,"trashed":{"deleted_at_unix":5,"actor":"a","reason":"r"}})"},
      {R"({"version":"1.0","file":)" + kFile + R"(,"imports":{"V1":{}}})",
       R"({"version":"1.0","file":)" + kFile + R"(,"imports":{"V1":{"exclusive":null,"shared":null}}})"},
      {R"({"version":"1.0","file":)" + kFile + R"(,"imports":{"V1":{"exclusive":[],"shared":null}}})",
       R"({"version":"1.0","file":)" + kFile + R"(,"imports":{"V1":{"exclusive":[],"shared":null}}})"},
      {R"({"version":"1.0","file":)" + kFile +
           R"(,"imports":{"V1":{"exclusive":[{"name":"b","private":false},{"name":"a","private":true},)"
           R"({"name":"a","private":false},["a",false]],"shared":null}}})",
       R"({"version":"1.0","file":)" + kFile +
           R"(,"imports":{"V1":{"exclusive":[{"name":"a","private":false},{"name":"a","private":true},)"
           R"({"name":"b","private":false}],"shared":null}}})"},
      {R"({"version":"1.0","file":)" + kFile + R"(,"imports":{"Before25":null}})",
       R"({"version":"1.0","file":)" + kFile + R"(,"imports":"Before25"})"},
      // The file entry inside is normalised like any other.
      {R"({"version":"1.0","file":{"filename":"f","url":"u","hashes":{"sha256":")" + std::string(64, 'F') + R"("}}})",
       R"({"version":"1.0","file":{"filename":"f","url":"u","hashes":{"sha256":")" + std::string(64, 'f') +
           R"("},"yanked":false,"core-metadata":false}})"},
  };
  for (const auto& c : cases) EXPECT_EQ(roundtrip(c.in), c.out) << c.in;
}

TEST(Uploaded, RefusedTable) {
  const std::string tail = R"(,"file":)" + kFile + "}";
  const std::string refused[] = {
      R"({"version":"1.0","version":"1.1")" + tail,
      R"({"version":"1.0"})",
      R"({"version":"1.0","file":null})",
      R"({"version":"1.0","imports":"V1")" + tail,
      R"({"version":"1.0","imports":"Other")" + tail,
      R"({"version":"1.0","trashed":{"deleted_at_unix":9223372036854775808})" + tail,
      R"({"version":"1.0","trashed":{"deleted_at_unix":1.5})" + tail,
      R"({"version":"1.0","trashed":{}})" + tail,
      R"({"version":"1.0")" + tail + " x",
      R"(["1.0"])",
      R"(["1.0",)" + kFile + ",null,null,null]",
      std::string(200, '[') + std::string(200, ']'),
  };
  for (const auto& in : refused) EXPECT_FALSE(deserialize_uploaded(in).has_value()) << in;
}

TEST(MetadataRecord, SelectionCandidates) {
  const std::string sha(64, 'a');
  struct Case {
    std::string record;
    std::optional<std::string> selection;  // serialized
  };
  const auto file = [&](const std::string& markers) {
    return R"({"version":"1.0","imports":"Before25","file":{"filename":"f.whl","url":"u","yanked":1,"hashes":{"sha256":"AB"})" +
           markers + "}}";
  };
  const Case cases[] = {
      {file(R"(,"core-metadata":false,"dist-info-metadata":{"sha256":")" + sha + "\"}"),
       R"({"filename":"f.whl","artifact_sha256":"AB","metadata":{"Digest":")" + sha + "\"}}"},
      {file(R"(,"core-metadata":true,"dist-info-metadata":{"sha256":"x"})"),
       R"({"filename":"f.whl","artifact_sha256":"AB","metadata":"Generated"})"},
      {file(R"(,"core-metadata":{"md5":"x"})"),
       R"({"filename":"f.whl","artifact_sha256":"AB","metadata":"Generated"})"},
      {file(""), R"({"filename":"f.whl","artifact_sha256":"AB","metadata":"Absent"})"},
      {R"({"version":"1.0"})", std::nullopt},
      {R"({"version":"1.0","file":null})", std::nullopt},
      {R"({"version":"1.0","file":{"filename":"f","hashes":{"md5":"x"}}})", std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = deserialize_metadata_record(c.record);
    ASSERT_TRUE(r.has_value()) << c.record << ": " << r.error().display();
    auto s = metadata_selection_candidate(*r);
    ASSERT_EQ(s.has_value(), c.selection.has_value()) << c.record;
    if (s) {
      EXPECT_EQ(serialize_release_metadata_selection(*s), *c.selection);
    }
  }
  auto trashed = deserialize_metadata_record(R"({"version":"1","trashed":{"anything":[1,{"x":null}]}})");
  ASSERT_TRUE(trashed.has_value());
  EXPECT_TRUE(trashed->trashed.present);
  EXPECT_FALSE(deserialize_metadata_record(R"({"version":"1","trashed":null})")->trashed.present);
  EXPECT_FALSE(deserialize_metadata_record(R"({"version":"1","file":{"filename":"f","core-metadata":null}})"));
}

TEST(MetadataRecord, SelectionAndStatusForms) {
  auto generated =
      deserialize_release_metadata_selection(R"({"metadata":{"Generated":null},"filename":"f","artifact_sha256":"a"})");
  ASSERT_TRUE(generated.has_value());
  EXPECT_EQ(serialize_release_metadata_selection(*generated),
            R"({"filename":"f","artifact_sha256":"a","metadata":"Generated"})");
  EXPECT_FALSE(deserialize_release_metadata_selection(R"({"filename":"f","artifact_sha256":"a","metadata":"Digest"})"));
  EXPECT_FALSE(deserialize_release_metadata_selection(R"({"filename":"f","metadata":"Absent"})"));
  EXPECT_EQ(serialize_project_status_record(ProjectStatusRecord{std::nullopt, "r"}), R"({"status":null,"reason":"r"})");
  EXPECT_EQ(deserialize_project_status_record(R"({"status":"archived"})")->status, "archived");
  EXPECT_FALSE(deserialize_project_status_record(R"(["archived"])"));
}

TEST(ImportProjection, TrashAndDeclarations) {
  auto trashed = deserialize_import_projection(R"({"file":{"x":1},"imports":"Before25","trashed":{},"version":"1"})");
  ASSERT_TRUE(trashed.has_value());
  EXPECT_TRUE(trashed->trashed.present);
  auto live = deserialize_import_projection(R"({"version":"1","imports":null,"file":null})");
  ASSERT_TRUE(live.has_value());
  EXPECT_FALSE(live->trashed.present);
  EXPECT_FALSE(live->imports.has_value());
  EXPECT_TRUE(deserialize_import_projection(R"(["1"])").has_value());
  EXPECT_FALSE(deserialize_import_projection(R"({"imports":"Before25"})"));
}

TEST(ReleaseImports, WrittenFormAndCounts) {
  ReleaseImports s{3, 1, {DeclarationBucket{ImportsBefore25{}, 2}}};
  EXPECT_EQ(serialize_release_imports(s),
            R"({"live":3,"unclassified":1,"declarations":[{"declaration":"Before25","count":2}]})");
  EXPECT_EQ(serialize_release_imports(ReleaseImports{2, 2, {}}), R"({"live":2,"unclassified":2,"declarations":[]})");
  EXPECT_EQ(deserialize_release_imports(R"([3,1,[["Before25",2]]])"), s);
  for (const char* bad : {R"({"live":1,"unclassified":0,"declarations":[{"declaration":"Before25","count":-1}]})",
                          R"({"live":1,"unclassified":0,"declarations":[{"declaration":"Before25","count":2.0}]})",
                          R"({"live":1,"unclassified":0,"declarations":[{"declaration":"Before25","count":"1"}]})",
                          R"({"live":1,"declarations":[]})"}) {
    EXPECT_FALSE(deserialize_release_imports(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace didiz::pypi
