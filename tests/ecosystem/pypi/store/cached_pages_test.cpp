#include "ecosystem/pypi/store/cached_pages.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "ecosystem/pypi/cache/page_rows.hpp"
#include "ecosystem/pypi/store/index_keys.hpp"
#include "ecosystem/pypi/store/pypi_commit.hpp"
#include "storage/meta/records/fixture.hpp"
#include "storage/meta/tables.hpp"
#include "storage/meta/temp_dir.hpp"

namespace didiz::pypi {
namespace {

using namespace std::string_literals;
using storage::meta::DriverMutation;
using storage::meta::MetaStore;
using storage::meta::test_support::open_store;
using storage::meta::test_support::TempDir;
namespace tables = storage::meta::tables;

using Rows = std::map<std::string, std::string>;

Rows rows(const MetaStore& store) {
  Rows out;
  for (auto& [k, v] : storage::meta::test_support::table_rows(store, tables::kDriverKv)) out.emplace(k, v);
  return out;
}

struct JournalView {
  std::uint64_t serial = 0;
  std::vector<std::string> records;
  std::vector<DriverMutation> mutations;  // of every entry
};
JournalView journal(const MetaStore& store) {
  auto page = store.read_change_page(0, 1000);
  EXPECT_TRUE(page.has_value());
  JournalView view{page->current_serial, {}, {}};
  for (auto& e : page->entries) {
    view.records.push_back(e.record);
    view.mutations.insert(view.mutations.end(), e.mutations.begin(), e.mutations.end());
  }
  return view;
}

const std::string kDigestA(64, 'a');
const std::string kDigestB(64, 'b');
const std::string kMeta(64, 'c');

struct PageFixture {
  CachedIndex page;
  std::vector<CachedFileRow> files;
  std::vector<ActiveVersionRow> versions;
  std::optional<std::string_view> status;
  std::optional<std::string_view> reason;
  std::optional<std::string_view> origin;

  PageFixture() {
    page.header.fetched_at_unix = 100;
    page.body = R"({"name":"demo","files":[]})";
    files.push_back({10, kDigestA, "demo-1.0-py3-none-any.whl", "https://files/a.whl", "pypi-org", kMeta});
    files.push_back({std::nullopt, kDigestB, "demo-1.0.tar.gz", "https://files/b.tar.gz", std::nullopt, ""});
    versions.push_back({kDigestA, "demo-1.0-py3-none-any.whl", "1.0"});
  }
  CachedPageWrite write() const {
    return {"mirror/demo", page,  "mirror", "demo", "Demo", "mirror", files, versions, origin, status, reason};
  }
};

TEST(CachedPageStore, StoreWritesEveryDerivedRowLocally) {
  TempDir dir;
  auto store = open_store(dir);
  PageFixture f;
  f.origin = "pypi-org";
  ASSERT_TRUE(store_cached_page(store, f.write()).has_value());
  const Rows expected{
      {"pypi\0f\0mirror/demo/"s + kDigestA, "https://files/a.whl\nmirror\n10\npypi-org"},
      {"pypi\0f\0mirror/demo/"s + kDigestB, "https://files/b.tar.gz\nmirror\n\npypi-org"},
      {"pypi\0i\0mirror/demo"s, f.page.encode()},
      {"pypi\0k\0mirror"s, "1\n0"},
      {"pypi\0n\0mirror/demo/"s + kDigestA + "/demo-1.0-py3-none-any.whl", "pypi-org\n" + kMeta + "\nmirror\npypi-org"},
      {"pypi\0n\0mirror/demo/"s + kDigestB + "/demo-1.0.tar.gz", ""},
      {"pypi\0p\0mirror/demo"s, "Demo"},
      {"pypi\0v\0mirror/demo/active/"s + kDigestA + "/demo-1.0-py3-none-any.whl", "1.0\npypi-org"},
  };
  EXPECT_EQ(rows(store), expected);
  // Nothing journaled was touched: no entry, the serial stays.
  EXPECT_EQ(journal(store).serial, 0u);
  auto loaded = load_cached_index_page(store, "mirror/demo");
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(**loaded, f.page);
}

TEST(CachedPageStore, RewriteDropsOverlayStatusAndStaleVersionsJournaled) {
  TempDir dir;
  auto store = open_store(dir);
  PageFixture f;
  f.status = "archived";
  ASSERT_TRUE(store_cached_page(store, f.write()).has_value());
  ASSERT_TRUE(store_freshness_overlay(store, "mirror/demo", 500, 30).has_value());
  EXPECT_EQ(**load_cached_index_header(store, "mirror/demo"), (FreshnessOverlay{500, 30}));
  EXPECT_EQ((*load_cached_index_page(store, "mirror/demo"))->header.fetched_at_unix, 500);
  EXPECT_EQ(journal(store).serial, 0u);  // overlays are never journaled
  EXPECT_EQ(rows(store).at("pypi\0s\0mirror/demo"s), "{\"status\":\"archived\",\"reason\":null}");

  // Second version of the page: other body, no status, the wheel's version gone.
  f.page.body = "{}";
  f.status.reset();
  f.files.pop_back();
  f.versions.clear();
  ASSERT_TRUE(store_cached_page(store, f.write()).has_value());
  const Rows after = rows(store);
  EXPECT_EQ(after.at("pypi\0i\0mirror/demo"s), f.page.encode());
  EXPECT_FALSE(after.contains("pypi\0h\0mirror/demo"s));
  EXPECT_FALSE(after.contains("pypi\0s\0mirror/demo"s));
  EXPECT_FALSE(after.contains("pypi\0v\0mirror/demo/active/"s + kDigestA + "/demo-1.0-py3-none-any.whl"));
  // File rows of files that left the page stay; the project was counted once.
  EXPECT_TRUE(after.contains("pypi\0f\0mirror/demo/"s + kDigestB));
  EXPECT_EQ(after.at("pypi\0k\0mirror"s), "1\n0");
  EXPECT_EQ((*load_cached_index_page(store, "mirror/demo"))->header.fetched_at_unix, 100);

  const auto j = journal(store);
  EXPECT_EQ(j.serial, 1u);
  ASSERT_EQ(j.records.size(), 1u);
  EXPECT_EQ(j.records[0], "{\"pypi-cache\":\"store-page\"}");
  const std::vector<DriverMutation> expected{
      DriverMutation::remove("pypi\0h\0mirror/demo"s),
      DriverMutation::remove("pypi\0s\0mirror/demo"s),
      DriverMutation::remove("pypi\0v\0mirror/demo/active/"s + kDigestA + "/demo-1.0-py3-none-any.whl"),
  };
  EXPECT_EQ(j.mutations, expected);
}

TEST(CachedPageStore, RemoveMarksMissingAndJournalsTheRemovals) {
  TempDir dir;
  auto store = open_store(dir);
  PageFixture f;
  f.reason = "moved";
  ASSERT_TRUE(store_cached_page(store, f.write()).has_value());
  ASSERT_TRUE(store_freshness_overlay(store, "mirror/demo", 500, std::nullopt).has_value());
  ASSERT_TRUE(remove_cached_project(store, "mirror/demo", "mirror", "demo").has_value());
  const Rows expected{
      {"pypi\0f\0mirror/demo/"s + kDigestA, "https://files/a.whl\nmirror\n10"},
      {"pypi\0f\0mirror/demo/"s + kDigestB, "https://files/b.tar.gz\nmirror"},
      {"pypi\0x\0mirror/demo"s, ""},
  };
  EXPECT_EQ(rows(store), expected);
  const auto j = journal(store);
  EXPECT_EQ(j.serial, 1u);
  EXPECT_EQ(j.records, std::vector<std::string>{"{\"pypi-cache\":\"remove-project\"}"});
  std::vector<std::string> removed;
  for (const auto& m : j.mutations) {
    EXPECT_EQ(m.operation, DriverMutation::Operation::Delete);
    removed.push_back(m.key);
  }
  const std::vector<std::string> expected_removed{
      "pypi\0h\0mirror/demo"s,
      "pypi\0i\0mirror/demo"s,
      "pypi\0n\0mirror/demo/"s + kDigestA + "/demo-1.0-py3-none-any.whl",
      "pypi\0n\0mirror/demo/"s + kDigestB + "/demo-1.0.tar.gz",
      "pypi\0v\0mirror/demo/active/"s + kDigestA + "/demo-1.0-py3-none-any.whl",
  };
  EXPECT_EQ(removed, expected_removed);

  // Storing the page again clears the marker and counts the project once more.
  ASSERT_TRUE(store_cached_page(store, f.write()).has_value());
  EXPECT_FALSE(rows(store).contains("pypi\0x\0mirror/demo"s));
  EXPECT_EQ(rows(store).at("pypi\0k\0mirror"s), "1\n0");
}

TEST(CachedPageStore, RemovingANeverStoredProjectOnlyMarksIt) {
  TempDir dir;
  auto store = open_store(dir);
  ASSERT_TRUE(remove_cached_project(store, "mirror/ghost", "mirror", "ghost").has_value());
  EXPECT_EQ(rows(store), (Rows{{"pypi\0x\0mirror/ghost"s, ""}}));
  EXPECT_EQ(journal(store).serial, 0u);
}

TEST(CachedPageStore, ReadOnlyStoreRefusesEveryWrite) {
  TempDir dir;
  {
    auto store = open_store(dir);
    PageFixture f;
    ASSERT_TRUE(store_cached_page(store, f.write()).has_value());
  }
  auto ro = MetaStore::open_read_only(dir.db());
  ASSERT_TRUE(ro.has_value());
  PageFixture f;
  const std::vector<storage::meta::MetaStatus> results{
      store_cached_page(*ro, f.write()),
      remove_cached_project(*ro, "mirror/demo", "mirror", "demo"),
      store_freshness_overlay(*ro, "mirror/demo", 1, 1),
  };
  for (const auto& r : results) {
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().text().find("metadata store is read-only"), std::string::npos) << r.error().text();
  }
  // Reads work on the read-only handle.
  EXPECT_TRUE(load_cached_index_page(*ro, "mirror/demo")->has_value());
}

TEST(CachedPageStore, FailedWriteLeavesNothing) {
  TempDir dir;
  auto store = open_store(dir);
  // A count row that does not read fails the store at the project step.
  storage::meta::DriverBatch batch;
  batch.puts.emplace_back("pypi\0k\0mirror"s, "garbage");
  ASSERT_TRUE(store.apply_driver_batch(batch).has_value());
  PageFixture f;
  auto r = store_cached_page(store, f.write());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(), "driver record \"pypi\\0k\\0mirror\" is missing field \"uploads\"");
  EXPECT_EQ(rows(store), (Rows{{"pypi\0k\0mirror"s, "garbage"}}));
}

TEST(CachedPageStore, ActiveVersionSyncPutsLocallyAndRemovesJournaled) {
  TempDir dir;
  auto store = open_store(dir);
  const std::vector<ActiveVersionRow> first{{kDigestA, "a.whl", "1.0"}, {kDigestB, "b.whl", std::nullopt}};
  const std::vector<ActiveVersionRow> second{{kDigestB, "b.whl", std::nullopt}};
  auto sync = [&](std::span<const ActiveVersionRow> list) {
    return commit_pypi_rows(store, false, "sync", [&](storage::meta::DriverTransaction& txn) {
      return sync_active_version_rows(txn, "m", "p", std::nullopt, list);
    });
  };
  ASSERT_TRUE(sync(first).has_value());
  EXPECT_EQ(rows(store), (Rows{{active_version_key("m", "p", kDigestA, "a.whl"), "1.0"},
                               {active_version_key("m", "p", kDigestB, "b.whl"), ""}}));
  EXPECT_EQ(journal(store).serial, 0u);
  ASSERT_TRUE(sync(second).has_value());
  EXPECT_EQ(rows(store), (Rows{{active_version_key("m", "p", kDigestB, "b.whl"), ""}}));
  EXPECT_EQ(journal(store).mutations,
            std::vector<DriverMutation>{DriverMutation::remove(active_version_key("m", "p", kDigestA, "a.whl"))});
}

}  // namespace
}  // namespace didiz::pypi

#include "ecosystem/pypi/store/record_reads.hpp"

namespace didiz::pypi {
namespace {

TEST(RecordReads, StatusAndMetadataRows) {
  TempDir dir;
  auto store = open_store(dir);
  EXPECT_EQ(*load_project_status(store, "m", "p"), std::nullopt);
  EXPECT_EQ(*load_metadata_record(store, kDigestA), std::nullopt);
  storage::meta::DriverBatch batch;
  batch.puts = {{project_status_key("m", "p"), R"({"status":"archived"})"},
                {project_status_key("m", "q"), R"(["quarantined",null])"},
                {project_status_key("m", "r"), R"({"status":"a","status":"b"})"},
                {metadata_record_key(kDigestA), kMeta},
                {metadata_record_key(kDigestB), "\xff"}};
  ASSERT_TRUE(store.apply_driver_batch(batch).has_value());
  EXPECT_EQ(**load_project_status(store, "m", "p"), (ProjectStatusRecord{"archived", std::nullopt}));
  EXPECT_EQ(**load_project_status(store, "m", "q"), (ProjectStatusRecord{"quarantined", std::nullopt}));
  EXPECT_EQ(load_project_status(store, "m", "r").error().kind(), storage::meta::MetaErrorKind::Decode);
  EXPECT_EQ(**load_metadata_record(store, kDigestA), kMeta);
  EXPECT_NE(load_metadata_record(store, kDigestB).error().text().find("pypi\\0d\\0" + kDigestB), std::string::npos);
}

}  // namespace
}  // namespace didiz::pypi
