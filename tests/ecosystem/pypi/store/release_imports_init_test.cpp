#include "ecosystem/pypi/store/release_imports_init.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "ecosystem/pypi/store/release_imports.hpp"
#include "ecosystem/pypi/store/row_key.hpp"
#include "local_rows_fixture.hpp"
#include "storage/meta/records/fixture.hpp"
#include "storage/meta/tables.hpp"
#include "storage/meta/temp_dir.hpp"

namespace didiz::pypi {
namespace {

using storage::meta::MetaError;
using storage::meta::MetaStore;
using storage::meta::test_support::open_store;
using storage::meta::test_support::table_rows;
using storage::meta::test_support::TempDir;
using test_support::put_local_rows;

const std::string kV1 = R"({"V1":{"exclusive":[{"name":"demo","private":false}],"shared":null}})";

std::string upload(std::string_view version, std::string_view imports = {}, bool trashed = false) {
  std::string out = R"({"version":")" + std::string(version) + R"(","file":{"filename":"f","url":"u"})";
  if (!imports.empty()) out += R"(,"imports":)" + std::string(imports);
  if (trashed) out += R"(,"trashed":{"deleted_at_unix":1})";
  return out + "}";
}

std::string upload_key(std::string_view project, std::string_view file) {
  return pypi_row_key(kUploadRowKind, {"main", project, file});
}

std::string file_name(int i) { return fmt::format("demo-{:03}.whl", i); }

std::map<std::string, std::string> rows_of(const MetaStore& store) {
  std::map<std::string, std::string> out;
  for (auto& [k, v] : table_rows(store, storage::meta::tables::kDriverKv)) out.emplace(k, v);
  return out;
}

std::optional<std::string> row(const MetaStore& store, const std::string& key) {
  auto rows = rows_of(store);
  auto it = rows.find(key);
  if (it == rows.end()) return std::nullopt;
  return it->second;
}

const std::string kMarker = release_imports_marker_key("main", "demo");

// 129 uploads over three releases: every fourth declares kV1, every tenth is
// trashed, the rest declare nothing; releases "1" and "1.0" share a row.
std::vector<std::pair<std::string, std::string>> many_uploads() {
  std::vector<std::pair<std::string, std::string>> rows;
  for (int i = 0; i < 129; ++i) {
    const char* version = i % 3 == 0 ? "1" : (i % 3 == 1 ? "1.0" : "2.0");
    const std::string value = upload(version, i % 4 == 0 ? kV1 : "", i % 10 == 0);
    rows.emplace_back(upload_key("demo", file_name(i)), value);
  }
  // Neighbours that share the project's name as a prefix are never read.
  rows.emplace_back(upload_key("demox", "a.whl"), "not json");
  return rows;
}

// The summaries 129 uploads must give, counted here independently.
std::string expected_summary(std::string_view release) {
  std::uint64_t live = 0, declared = 0;
  for (int i = 0; i < 129; ++i) {
    const bool in_one = i % 3 != 2;
    if ((release == "1") != in_one || i % 10 == 0) continue;
    ++live;
    if (i % 4 == 0) ++declared;
  }
  return fmt::format(R"({{"live":{},"unclassified":{},"declarations":[{{"declaration":{},"count":{}}}]}})", live,
                     live - declared, kV1, declared);
}

TEST(InitializeReleaseImports, ResumesFromItsCursorAfterAPageIsCutShort) {
  TempDir dir;
  auto store = open_store(dir);
  put_local_rows(store, many_uploads());
  const auto before = rows_of(store);

  // Killed midway through the first page: nothing of it remains.
  auto cut = initialize_release_imports(store, "main", "demo", [](std::string_view key) -> storage::meta::MetaStatus {
    if (key.ends_with(file_name(60))) return std::unexpected(MetaError::storage("killed"));
    return {};
  });
  ASSERT_FALSE(cut.has_value());
  EXPECT_EQ(cut.error().text(), "killed");
  EXPECT_EQ(rows_of(store), before);

  auto first = initialize_release_imports(store, "main", "demo");
  ASSERT_TRUE(first.has_value()) << first.error().text();
  EXPECT_TRUE(*first);
  EXPECT_EQ(row(store, kMarker), upload_key("demo", file_name(127)));
  const auto after_first = rows_of(store);

  // Killed on the last row of the second page: the cursor stays put.
  auto cut_again = initialize_release_imports(store, "main", "demo", [](std::string_view key) -> storage::meta::MetaStatus {
    if (key.ends_with(file_name(128))) return std::unexpected(MetaError::storage("killed"));
    return {};
  });
  ASSERT_FALSE(cut_again.has_value());
  EXPECT_EQ(rows_of(store), after_first);

  auto second = initialize_release_imports(store, "main", "demo");
  ASSERT_TRUE(second.has_value()) << second.error().text();
  EXPECT_FALSE(*second);
  EXPECT_EQ(row(store, kMarker), "");
  EXPECT_EQ(row(store, release_imports_key("main", "demo", "1")), expected_summary("1"));
  EXPECT_EQ(row(store, release_imports_key("main", "demo", "2")), expected_summary("2"));
  auto initialized = release_imports_initialized(store, "main", "demo");
  ASSERT_TRUE(initialized.has_value());
  EXPECT_TRUE(*initialized);

  // Done: a further call answers false and writes nothing.
  const auto done = rows_of(store);
  auto again = initialize_release_imports(store, "main", "demo");
  ASSERT_TRUE(again.has_value());
  EXPECT_FALSE(*again);
  EXPECT_EQ(rows_of(store), done);
}

TEST(InitializeReleaseImports, PagesAndCursors) {
  const std::string prefix = pypi_row_prefix(kUploadRowKind, {"main", "demo"});
  struct Case {
    std::string name;
    int uploads;                          // rows demo-000.whl ...
    std::optional<std::string> cursor;    // the "z" row before the call
    bool more;
    std::optional<std::string> marker;    // after the call
    std::optional<std::string> release1;  // the "q" row of release 1 after the call
  };
  const std::string one = R"({"live":1,"unclassified":1,"declarations":[]})";
  const std::vector<Case> cases = {
      {"no uploads", 0, std::nullopt, false, std::nullopt, std::nullopt},
      {"exactly one page", 128, std::nullopt, false, "",
       R"({"live":128,"unclassified":128,"declarations":[]})"},
      {"cursor at the last row", 3, upload_key("demo", file_name(2)), false, "", std::nullopt},
      {"cursor of a deleted row", 3, upload_key("demo", "demo-001.whm"), false, "", one},
      {"already initialized", 3, "", false, "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    auto store = open_store(dir);
    std::vector<std::pair<std::string, std::string>> rows;
    for (int i = 0; i < c.uploads; ++i) rows.emplace_back(upload_key("demo", file_name(i)), upload("1.0"));
    if (c.cursor) rows.emplace_back(kMarker, *c.cursor);
    if (!rows.empty()) put_local_rows(store, rows);
    auto r = initialize_release_imports(store, "main", "demo");
    ASSERT_TRUE(r.has_value()) << r.error().text();
    EXPECT_EQ(*r, c.more);
    EXPECT_EQ(row(store, kMarker), c.marker);
    EXPECT_EQ(row(store, release_imports_key("main", "demo", "1")), c.release1);
  }
}

TEST(InitializeReleaseImports, RefusalsChangeNothing) {
  const std::string prefix = pypi_row_prefix(kUploadRowKind, {"main", "demo"});
  const std::string quoted_marker = R"("pypi\0z\0main/demo")";
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> rows;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"cursor is the prefix", {{upload_key("demo", "a.whl"), upload("1")}, {kMarker, prefix}},
       "driver precondition failed: corrupt release import initialization " + quoted_marker +
           ": cursor is outside its upload prefix"},
      {"cursor of another project", {{upload_key("demo", "a.whl"), upload("1")}, {kMarker, upload_key("demox", "a")}},
       "driver precondition failed: corrupt release import initialization " + quoted_marker +
           ": cursor is outside its upload prefix"},
      {"cursor not UTF-8", {{upload_key("demo", "a.whl"), upload("1")}, {kMarker, prefix + "\xff"}},
       "driver precondition failed: corrupt release import initialization " + quoted_marker +
           ": invalid utf-8 sequence"},
      {"unreadable upload", {{upload_key("demo", "a.whl"), upload("1")}, {upload_key("demo", "b.whl"), "{"}},
       "driver precondition failed: corrupt uploaded record: EOF while parsing an object at line 1 column 1"},
      {"corrupt summary",
       {{upload_key("demo", "a.whl"), upload("1")},
        {release_imports_key("main", "demo", "1"), R"({"live":2,"unclassified":1,"declarations":[]})"}},
       R"(driver precondition failed: corrupt release import constraint "pypi\0q\0main/demo/1": counts do not match live rows)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    auto store = open_store(dir);
    put_local_rows(store, c.rows);
    const auto before = rows_of(store);
    auto r = initialize_release_imports(store, "main", "demo");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text(), c.text);
    EXPECT_EQ(rows_of(store), before);
  }
}

TEST(InitializeReleaseImports, CountsEachKindOfUpload) {
  TempDir dir;
  auto store = open_store(dir);
  put_local_rows(store, {{upload_key("demo", "a.whl"), upload("1.0", kV1)},
                         {upload_key("demo", "b.whl"), upload("1", "\"Before25\"")},
                         {upload_key("demo", "c.whl"), upload("1.0.0", "null")},
                         {upload_key("demo", "d.whl"), upload("1", "", true)},
                         {upload_key("demo", "e.whl"), upload("1", kV1)}});
  auto r = initialize_release_imports(store, "main", "demo");
  ASSERT_TRUE(r.has_value()) << r.error().text();
  EXPECT_FALSE(*r);
  EXPECT_EQ(row(store, release_imports_key("main", "demo", "1")),
            R"({"live":4,"unclassified":1,"declarations":[{"declaration":)" + kV1 +
                R"(,"count":2},{"declaration":"Before25","count":1}]})");
}

}  // namespace
}  // namespace didiz::pypi
