#include "ecosystem/pypi/store/release_imports.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "ecosystem/pypi/store/row_key.hpp"
#include "storage/meta/records/fixture.hpp"
#include "storage/meta/tables.hpp"
#include "storage/meta/temp_dir.hpp"

namespace didiz::pypi {
namespace {

using storage::meta::DriverJournal;
using storage::meta::DriverTransaction;
using storage::meta::MetaError;
using storage::meta::MetaStore;
using storage::meta::test_support::open_store;
using storage::meta::test_support::table_rows;
using storage::meta::test_support::TempDir;

using Step = std::function<std::expected<void, ReleaseImportFailure>(DriverTransaction&)>;

// Runs `step` in one commit; the failure's text ("" on success).
std::string run(const MetaStore& store, const Step& step) {
  auto r = storage::meta::commit_driver_transaction<int, ReleaseImportFailure>(
      store, [&](DriverTransaction& txn) -> std::expected<std::pair<int, DriverJournal>, ReleaseImportFailure> {
        if (auto s = step(txn); !s) return std::unexpected(s.error());
        return std::pair{0, DriverJournal(std::vector<std::string>{})};
      });
  if (r) return "";
  if (r.error().index() == 1) return std::get<1>(r.error()).text();
  const auto& inner = std::get<0>(r.error());
  if (const auto* rej = std::get_if<ReleaseImportRejection>(&inner)) return "rejected: " + rej->message;
  return std::get<MetaError>(inner).text();
}

std::string record(std::string_view version, std::string_view file, std::string_view imports, bool trashed = false) {
  std::string out =
      R"({"version":")" + std::string(version) + R"(","file":{"filename":")" + std::string(file) + R"(","url":"u"})";
  if (!imports.empty()) out += R"(,"imports":)" + std::string(imports);
  if (trashed) out += R"(,"trashed":{"deleted_at_unix":1})";
  return out + "}";
}

// The upload-row write as the row writer does it: imports first, then the row.
std::string store_row(const MetaStore& store, std::string_view file, const std::string& value) {
  return run(store, [&](DriverTransaction& txn) -> std::expected<void, ReleaseImportFailure> {
    const std::string key = pypi_row_key(kUploadRowKind, {"main", "demo", file});
    auto old = txn.get(key);
    if (!old) return std::unexpected(old.error());
    if (auto s = sync_release_imports_for_upload_row(txn, "main", "demo", *old, value); !s) return s;
    if (auto p = txn.put(key, value); !p) return std::unexpected(p.error());
    return {};
  });
}

std::string summary_row(const MetaStore& store, std::string_view release) {
  const std::string key = release_imports_key("main", "demo", release);
  for (const auto& [k, v] : table_rows(store, storage::meta::tables::kDriverKv)) {
    if (k == key) return v;
  }
  return "<none>";
}

const std::string kV1 = R"({"V1":{"exclusive":[{"name":"demo","private":false}],"shared":null}})";
const std::string kV1Shared = R"({"V1":{"exclusive":null,"shared":[{"name":"demo","private":false}]}})";
const std::string kV1Extra =
    R"({"V1":{"exclusive":[{"name":"demo","private":false},{"name":"extra","private":false}],"shared":null}})";

TEST(ReleaseImports, OneReleaseOneSummary) {
  TempDir dir;
  auto store = open_store(dir);
  EXPECT_EQ(store_row(store, "demo-1.0-py3-none-any.whl", record("1.0", "demo-1.0-py3-none-any.whl", kV1)), "");
  EXPECT_EQ(store_row(store, "demo-1.0.0.tar.gz", record("1.0.0", "demo-1.0.0.tar.gz", kV1)), "");
  // "1.0" and "1.0.0" share the row of release "1".
  EXPECT_EQ(summary_row(store, "1"),
            R"({"live":2,"unclassified":0,"declarations":[{"declaration":)" + kV1 + R"(,"count":2}]})");
  const std::string rej = "rejected: release import declarations for 1 ";
  EXPECT_EQ(store_row(store, "demo-1.0-cp311-none-any.whl", record("1.0", "x", "\"Before25\"")),
            rej + "are incomplete because an artifact uses metadata before 2.5");
  EXPECT_EQ(store_row(store, "demo-1.0-cp312-none-any.whl", record("1.0", "x", kV1Shared)),
            rej + "declare an import as both exclusive and shared");
  EXPECT_EQ(store_row(store, "demo-1.0-cp313-none-any.whl", record("1.0", "x", kV1Extra)), rej + "are inconsistent");
  EXPECT_EQ(store_row(store, "demo-1.0-cp314-none-any.whl", record("1.0", "x", "")), rej + "are incomplete");
  // Nothing of the rejected writes was stored.
  EXPECT_EQ(table_rows(store, storage::meta::tables::kDriverKv).size(), 4u);  // marker, summary, two rows

  // A yank (same version and declarations) is no check; trashing both deletes the summary.
  EXPECT_EQ(store_row(store, "demo-1.0.0.tar.gz", record("1.0.0", "demo-1.0.0.tar.gz", kV1, true)), "");
  EXPECT_EQ(store_row(store, "demo-1.0-py3-none-any.whl", record("1.0", "demo-1.0-py3-none-any.whl", kV1, true)), "");
  EXPECT_EQ(summary_row(store, "1"), "<none>");
  // Restoring one recreates it.
  EXPECT_EQ(store_row(store, "demo-1.0.0.tar.gz", record("1.0.0", "demo-1.0.0.tar.gz", kV1)), "");
  EXPECT_EQ(summary_row(store, "1"),
            R"({"live":1,"unclassified":0,"declarations":[{"declaration":)" + kV1 + R"(,"count":1}]})");
}

TEST(ReleaseImports, LegacyAndBefore25Releases) {
  TempDir dir;
  auto store = open_store(dir);
  EXPECT_EQ(store_row(store, "a-2.0.tar.gz", record("2.0", "a", "\"Before25\"")), "");
  EXPECT_EQ(store_row(store, "a-2.0-py3-none-any.whl", record("2.0", "b", R"({"Before25":null})")), "");
  EXPECT_EQ(summary_row(store, "2"),
            R"({"live":2,"unclassified":0,"declarations":[{"declaration":"Before25","count":2}]})");
  // A live legacy file without declarations makes the release refuse everything else.
  EXPECT_EQ(store_row(store, "a-3.0.tar.gz", record("3.0", "c", "")),
            "rejected: release import declarations for 3 are incomplete");
  EXPECT_EQ(store_row(store, "a-3.0.tar.gz", record("3.0", "c", "", true)), "");  // trashed: no check
  EXPECT_EQ(store_row(store, "a-3.0.tar.gz", record("3.0", "c", "")),
            "rejected: release import declarations for 3 are incomplete");
  EXPECT_EQ(store_row(store, "a-x.tar.gz", record("not a version", "d", "")),
            "driver precondition failed: invalid uploaded release version not a version");
}

TEST(ReleaseImports, CorruptSummariesAreRefused) {
  struct Case {
    std::string stored, message;
  };
  const std::string b = R"({"declaration":"Before25","count":)";
  const Case cases[] = {
      {R"({"live":2,"unclassified":0,"declarations":[)" + b + "1}]}", "counts do not match live rows"},
      {R"({"live":3,"unclassified":1,"declarations":[)" + b + "2}]}", ""},
      {R"({"live":3,"unclassified":0,"declarations":[)" + b + "3}]}", ""},
      {R"({"live":0,"unclassified":0,"declarations":[)" + b + "0}]}", "invalid declaration buckets"},
      {R"({"live":2,"unclassified":0,"declarations":[)" + b + "1}," + b + "1}]}", "invalid declaration buckets"},
      {R"({"live":0,"unclassified":0,"declarations":[)" + b + "18446744073709551615}," + R"({"declaration":)" + kV1 +
           R"(,"count":1}]})",
       "declaration count overflowed"},
      {R"({"live":0,"unclassified":18446744073709551615,"declarations":[)" + b + "1}]}", "count overflowed"},
      {R"({"live":1,"unclassified":0})", "missing field `declarations`"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    auto store = open_store(dir);
    const std::string key = release_imports_key("main", "demo", "1");
    std::string got = run(store, [&](DriverTransaction& txn) -> std::expected<void, ReleaseImportFailure> {
      EXPECT_TRUE(txn.put(key, c.stored).has_value());
      auto s = read_release_import_constraint(txn, key);
      if (!s) return std::unexpected(s.error());
      return {};
    });
    if (c.message.empty()) {
      EXPECT_EQ(got, "") << c.stored;
    } else {
      EXPECT_EQ(
          got.rfind("driver precondition failed: corrupt release import constraint \"pypi\\0q\\0main/demo/1\": ", 0),
          0u)
          << got;
      EXPECT_NE(got.find(c.message), std::string::npos) << got;
    }
  }
}

TEST(ReleaseImports, InitializationMarker) {
  TempDir dir;
  auto store = open_store(dir);
  EXPECT_FALSE(*release_imports_initialized(store, "main", "demo"));
  // A project without upload rows starts initialized.
  EXPECT_EQ(store_row(store, "demo-1.0.tar.gz", record("1.0", "demo-1.0.tar.gz", kV1)), "");
  EXPECT_TRUE(*release_imports_initialized(store, "main", "demo"));
  // A marker holding a cursor: refused while upload rows exist.
  const std::string marker = release_imports_marker_key("main", "demo");
  EXPECT_EQ(run(store,
                [&](DriverTransaction& txn) -> std::expected<void, ReleaseImportFailure> {
                  EXPECT_TRUE(txn.put(marker, pypi_row_key(kUploadRowKind, {"main", "demo", "x"})).has_value());
                  return {};
                }),
            "");
  EXPECT_FALSE(*release_imports_initialized(store, "main", "demo"));
  EXPECT_EQ(store_row(store, "demo-1.0-py3-none-any.whl", record("1.0", "w", kV1)),
            "driver precondition failed: release import initialization for main/demo is incomplete");
  // Another project of the index is not affected.
  EXPECT_EQ(run(store,
                [&](DriverTransaction& txn) -> std::expected<void, ReleaseImportFailure> {
                  auto s = ensure_release_imports_initialized(txn, "main", "other");
                  if (!s) return std::unexpected(s.error());
                  return {};
                }),
            "");
}

TEST(ReleaseImports, CountsInMemory) {
  ReleaseImports s;
  ImportProjection unclassified{"1.0", std::nullopt, {}};
  EXPECT_EQ(remove_release_import_file(s, "k", unclassified).error().text(),
            "driver precondition failed: release import constraint \"k\" underflowed live count");
  s.live = 1;
  EXPECT_EQ(remove_release_import_file(s, "k", unclassified).error().text(),
            "driver precondition failed: release import constraint \"k\" underflowed unclassified count");
  ImportProjection declared{"1.0", ImportDeclarations(ImportsBefore25{}), {}};
  EXPECT_EQ(remove_release_import_file(s, "k", declared).error().text(),
            "driver precondition failed: release import constraint \"k\" misses a declaration bucket");
  EXPECT_EQ(check_release_import_declarations(ReleaseImports{1, 1, {}}, "1", ImportDeclarations(ImportsBefore25{}))
                .error()
                .message,
            "release import declarations for 1 are incomplete: 1 unclassified artifact(s)");
  // Absent and empty sets differ; private flags count.
  ImportsV1 absent, empty{ImportEntrySet{}, std::nullopt};
  EXPECT_FALSE(declarations_equal(absent, empty));
  ImportsV1 pub{ImportEntrySet{{"a", false}}, std::nullopt}, priv{ImportEntrySet{{"a", true}}, std::nullopt};
  EXPECT_FALSE(declarations_equal(pub, priv));
  EXPECT_TRUE(declarations_equal(pub, pub));
}

}  // namespace
}  // namespace didiz::pypi
