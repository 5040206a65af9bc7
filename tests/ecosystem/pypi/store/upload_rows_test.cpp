#include "ecosystem/pypi/store/upload_rows.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "ecosystem/pypi/store/index_keys.hpp"
#include "ecosystem/pypi/store/index_values.hpp"
#include "storage/meta/records/fixture.hpp"
#include "storage/meta/tables.hpp"
#include "storage/meta/temp_dir.hpp"

namespace didiz::pypi {
namespace {

using namespace std::string_literals;
using storage::meta::DriverJournal;
using storage::meta::DriverTransaction;
using storage::meta::MetaStore;
using storage::meta::test_support::open_store;
using storage::meta::test_support::TempDir;

std::string record(std::string_view version, std::string_view upload_time, bool trashed = false) {
  std::string out = R"({"version":")" + std::string(version) +
                    R"(","file":{"filename":"demo-1.0.tar.gz","url":"u","hashes":{},"size":12,"upload-time":")" +
                    std::string(upload_time) + R"(","yanked":false,"core-metadata":false},"imports":{"V1":{}})";
  if (trashed) out += R"(,"trashed":{"deleted_at_unix":5})";
  return out + "}";
}

// Runs record_upload in one journaled commit; the failure's text or "".
std::string upload(const MetaStore& store, std::string_view value) {
  std::string failure;
  auto r = storage::meta::commit_driver_transaction<int, std::string>(
      store, [&](DriverTransaction& txn) -> std::expected<std::pair<int, DriverJournal>, std::string> {
        auto done = record_upload(txn, "h", "demo", "demo-1.0.tar.gz", value);
        if (!done) {
          return std::unexpected(std::visit([](const auto& e) -> std::string {
            if constexpr (std::is_same_v<std::decay_t<decltype(e)>, ReleaseImportRejection>) return e.message;
            else return e.text();
          }, done.error()));
        }
        return std::pair{0, DriverJournal(std::vector<std::string>{"{\"pypi-op\":\"test\"}"})};
      });
  if (r) return "";
  return std::visit([](const auto& e) -> std::string {
    if constexpr (std::is_same_v<std::decay_t<decltype(e)>, std::string>) return e;
    else return e.text();
  }, r.error());
}

std::map<std::string, std::string> rows(const MetaStore& store) {
  std::map<std::string, std::string> out;
  for (auto& [k, v] : storage::meta::test_support::table_rows(store, storage::meta::tables::kDriverKv)) out.emplace(k, v);
  return out;
}

TEST(UploadRows, FirstUploadTrashAndRestoreKeepEveryDerivedRow) {
  TempDir dir;
  auto store = open_store(dir);
  const std::string first = record("1.0", "2027-01-01T00:00:00Z");
  ASSERT_EQ(upload(store, first), "");
  const std::string order_key = "pypi\0w\0h\0"s + summary_order_time_component("2027-01-01T00:00:00Z") +
                                "/demo-1.0.tar.gz\0demo\0demo-1.0.tar.gz"s;
  auto after = rows(store);
  EXPECT_EQ(after.at(upload_row_key("h", "demo", "demo-1.0.tar.gz")), first);
  EXPECT_EQ(after.at(summary_count_key("h")), "0\n1");
  EXPECT_EQ(after.at(project_counters_key("h", "demo")), "1\n1");
  EXPECT_EQ(after.at("pypi\0z\0h/demo"s), "");
  EXPECT_EQ(after.at(order_key),
            R"({"resource":"demo","artifact":"demo-1.0.tar.gz","group":"1.0","written_at":"2027-01-01T00:00:00Z","size":12})");
  std::size_t order_rows = 0;
  for (const auto& [k, v] : after) order_rows += k.starts_with(summary_order_prefix("h"));
  EXPECT_EQ(order_rows, 1u);
  // Every row of the upload is journaled with the commit.
  auto page = store.read_change_page(0, 10);
  ASSERT_EQ(page->entries.size(), 1u);
  EXPECT_EQ(page->entries[0].mutations.size(), after.size());

  // Trashing: serving 0, total 1, the project row (had there been one) untouched.
  ASSERT_EQ(upload(store, record("1.0", "2027-01-01T00:00:00Z", true)), "");
  EXPECT_EQ(rows(store).at(project_counters_key("h", "demo")), "0\n1");
  EXPECT_EQ(rows(store).at(summary_count_key("h")), "0\n1");
  ASSERT_EQ(upload(store, first), "");
  EXPECT_EQ(rows(store).at(project_counters_key("h", "demo")), "1\n1");

  // A new upload time moves the order row; no count changes.
  ASSERT_EQ(upload(store, record("1.0", "2027-02-01T00:00:00Z")), "");
  after = rows(store);
  EXPECT_FALSE(after.contains(order_key));
  EXPECT_TRUE(after.contains("pypi\0w\0h\0"s + summary_order_time_component("2027-02-01T00:00:00Z") +
                             "/demo-1.0.tar.gz\0demo\0demo-1.0.tar.gz"s));
  EXPECT_EQ(after.at(summary_count_key("h")), "0\n1");
  EXPECT_EQ(after.at(project_counters_key("h", "demo")), "1\n1");
}

TEST(UploadRows, RefusalsWriteNothing) {
  TempDir dir;
  auto store = open_store(dir);
  EXPECT_NE(upload(store, record("not a version!", "2027-01-01T00:00:00Z")), "");
  EXPECT_TRUE(rows(store).empty());
}

TEST(UploadRows, OrderFieldsFallBackToTheKey) {
  EXPECT_EQ(read_upload_order_fields("p", "f.whl", "not json"), std::nullopt);
  EXPECT_EQ(*read_upload_order_fields("p", "f.whl", "[1]"), (UploadOrderFields{std::nullopt, "p", "f.whl", "", {}}));
  EXPECT_EQ(*read_upload_order_fields("p", "f.whl", R"({"version":1,"file":{"size":-1,"upload-time":3}})"),
            (UploadOrderFields{std::nullopt, "p", "f.whl", "", {}}));
  const UploadOrderFields untimed{std::nullopt, "p", "f.whl", "", {}};
  EXPECT_EQ(summary_order_key("i", untimed, "f.whl"), "pypi\0w\0i\0"s "100000000000000000000/f.whl\0p\0f.whl"s);
  EXPECT_TRUE(upload_value_is_live("not json"));
  EXPECT_TRUE(upload_value_is_live(R"({"trashed":null})"));
  EXPECT_FALSE(upload_value_is_live(R"({"trashed":{}})"));
}

TEST(UploadRows, UncheckedRecordingSkipsOnlyTheDeclarationCheck) {
  TempDir dir;
  auto store = open_store(dir);
  ASSERT_EQ(upload(store, record("1.0", "2027-01-01T00:00:00Z")), "");
  std::string second = record("1.0", "2027-01-02T00:00:00Z");
  second.replace(second.find("demo-1.0.tar.gz"), 15, "demo-1.0-py3-none-any.whl");
  second.replace(second.find(R"({"V1":{}})"), 9, R"("Before25")");
  auto run = [&](bool checked) {
    return storage::meta::commit_driver_transaction<int, ReleaseImportFailure>(
        store, [&](DriverTransaction& txn) -> std::expected<std::pair<int, DriverJournal>, ReleaseImportFailure> {
          auto done = checked ? record_upload(txn, "h", "demo", "demo-1.0-py3-none-any.whl", second)
                              : record_upload_unchecked(txn, "h", "demo", "demo-1.0-py3-none-any.whl", second);
          if (!done) return std::unexpected(std::move(done.error()));
          return std::pair{0, DriverJournal(std::vector<std::string>{"{\"pypi-op\":\"test\"}"})};
        });
  };
  // The validating entry refuses the mixed declarations and writes nothing.
  EXPECT_FALSE(run(true).has_value());
  EXPECT_FALSE(rows(store).contains(upload_row_key("h", "demo", "demo-1.0-py3-none-any.whl")));
  // The unchecked one writes the row with every derived row.
  ASSERT_TRUE(run(false).has_value());
  auto after = rows(store);
  EXPECT_TRUE(after.contains(upload_row_key("h", "demo", "demo-1.0-py3-none-any.whl")));
  EXPECT_EQ(after.at(summary_count_key("h")), "0\n2");
  EXPECT_EQ(after.at(project_counters_key("h", "demo")), "2\n2");
  EXPECT_NE(after.at(release_imports_key("h", "demo", "1")).find(R"("live":2)"), std::string::npos);
}

}  // namespace
}  // namespace didiz::pypi
