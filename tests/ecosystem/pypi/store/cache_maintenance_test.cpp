#include "ecosystem/pypi/store/cache_maintenance.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "ecosystem/pypi/store/cached_pages.hpp"
#include "ecosystem/pypi/store/index_keys.hpp"
#include "storage/meta/records/fixture.hpp"
#include "storage/meta/tables.hpp"
#include "storage/meta/temp_dir.hpp"

namespace didiz::pypi {
namespace {

using namespace std::string_literals;
using storage::meta::MetaStore;
using storage::meta::test_support::open_store;
using storage::meta::test_support::TempDir;

void put_rows(const MetaStore& store, std::vector<std::pair<std::string, std::string>> rows) {
  storage::meta::DriverBatch batch;
  batch.puts = std::move(rows);
  ASSERT_TRUE(store.apply_driver_batch(batch).has_value());
}

std::string page_value(std::int64_t fetched, std::optional<std::int64_t> fresh, std::string body) {
  CachedIndex page;
  page.header.fetched_at_unix = fetched;
  page.header.fresh_secs = fresh;
  page.body = std::move(body);
  return page.encode();
}

constexpr const char* kOldRecord = "{\"fetched_at_unix\":40,\"body\":[104,105]}";

TEST(CachedPageScan, EntriesCarryOverlaySizesAndSplits) {
  TempDir dir;
  auto store = open_store(dir);
  const std::vector<std::string> names{"a/b", "a"};
  EXPECT_TRUE(scan_cached_index_pages(store, names)->empty());
  put_rows(store, {
                      {"pypi\0i\0a/b/c"s, page_value(10, 60, "body")},
                      {"pypi\0h\0a/b/c"s, "{\"fetched_at_unix\":5,\"fresh_secs\":null}"},
                      {"pypi\0i\0solo"s, page_value(20, std::nullopt, "")},
                      {"pypi\0i\0x/y"s, page_value(30, 1, "xy")},
                      // The older whole-JSON form: the body's length is read from the record.
                      {"pypi\0i\0a/old"s, kOldRecord},
                      {"pypi\0p\0a/b/c"s, "C"},
                  });
  auto entries = scan_cached_index_pages(store, names);
  ASSERT_TRUE(entries.has_value()) << entries.error().message;
  const std::vector<CachedPageEntry> expected{
      {"a", "b/c", "a/b/c", 5, std::nullopt, 4, page_value(10, 60, "body").size()},
      {"a", "old", "a/old", 40, std::nullopt, 2, std::string_view(kOldRecord).size()},
      {"solo", "", "solo", 20, std::nullopt, 0, page_value(20, std::nullopt, "").size()},
      {"x", "y", "x/y", 30, 1, 2, page_value(30, 1, "xy").size()},
  };
  // Names in the callers' order (longest first) attribute a/b/c to a/b.
  EXPECT_EQ((*entries)[0].index, "a/b");
  EXPECT_EQ((*entries)[0].resource, "c");
  auto reversed = scan_cached_index_pages(store, std::vector<std::string>{"a", "a/b"});
  EXPECT_EQ(*reversed, expected);

  put_rows(store, {{"pypi\0i\0bad"s, "didiz1\n{not json\nbody"}});
  auto failed = scan_cached_index_pages(store, names);
  ASSERT_FALSE(failed.has_value());
  EXPECT_FALSE(failed.error().message.empty());
}

const std::string kA(64, 'a');
const std::string kB(64, 'b');
const std::string kC(64, 'c');
const std::string kM(64, 'e');

// A page body listing files by digest; `with_meta` files advertise metadata.
std::string body(std::vector<std::pair<std::string, bool>> files) {
  std::string out = R"({"meta":{"api-version":"1.0"},"name":"p","files":[)";
  bool first = true;
  for (const auto& [digest, meta] : files) {
    if (!first) out += ",";
    first = false;
    out += R"({"filename":"p-)" + digest.substr(0, 4) + R"(.whl","url":"u","hashes":{"sha256":")" + digest + "\"}";
    if (meta) out += R"(,"core-metadata":{"sha256":")" + kM + "\"}";
    out += "}";
  }
  return out + "]}";
}

TEST(CachedResourcePurge, DryRunCountsApplyRemovesAndSharedMetadataStays) {
  TempDir dir;
  auto store = open_store(dir);
  // Target main/foo-bar lists A, B (metadata) and C (no metadata hash); another
  // page lists B; an upload names nothing of these.
  CachedIndex target;
  target.header.fetched_at_unix = 1;
  target.body = body({{kA, true}, {kB, true}, {kC, false}});
  const std::vector<CachedFileRow> files{{1, kA, "a.whl", "u", std::nullopt, kM},
                                         {1, kB, "b.whl", "u", std::nullopt, kM},
                                         {1, kC, "c.whl", "u", std::nullopt, kM}};
  ASSERT_TRUE(store_cached_page(store, {"main/foo-bar", target, "main", "foo-bar", "Foo_Bar", "main", files, {},
                                        std::nullopt, "archived", std::nullopt})
                  .has_value());
  ASSERT_TRUE(store_freshness_overlay(store, "main/foo-bar", 9, 9).has_value());
  put_rows(store, {
                      {"pypi\0i\0other/p"s, page_value(1, 1, body({{kB, false}}))},
                      {metadata_record_key(kA), kM},
                      {metadata_record_key(kB), kM},
                      {metadata_record_key(kC), kM},
                      // Rows of a neighbouring project and of the same project elsewhere stay.
                      {"pypi\0f\0main/foo-bar-baz/"s + kA, "u\nmain"},
                      {"pypi\0f\0other/foo-bar/"s + kA, "u\nother"},
                  });
  const auto before = storage::meta::test_support::table_rows(store, storage::meta::tables::kDriverKv);
  const CachePurgeReport expected{"foo-bar",
                                  {{"index_pages", 1}, {"project_records", 1}, {"file_url_records", 3},
                                   {"metadata_records", 1}}};
  auto dry = purge_cached_resource(store, "main", "Foo_Bar", false);
  ASSERT_TRUE(dry.has_value()) << dry.error().message;
  EXPECT_EQ(*dry, expected);
  EXPECT_EQ(storage::meta::test_support::table_rows(store, storage::meta::tables::kDriverKv), before);

  auto applied = purge_cached_resource(store, "main", "Foo_Bar", true);
  ASSERT_TRUE(applied.has_value()) << applied.error().message;
  EXPECT_EQ(*applied, expected);
  std::vector<std::string> keys = storage::meta::test_support::table_keys(store, storage::meta::tables::kDriverKv);
  const std::vector<std::string> expected_keys{
      metadata_record_key(kB),  // another page lists B
      metadata_record_key(kC),  // C advertises no metadata
      "pypi\0f\0main/foo-bar-baz/"s + kA,
      "pypi\0f\0other/foo-bar/"s + kA,
      "pypi\0i\0other/p"s,
  };
  EXPECT_EQ(keys, expected_keys);
  EXPECT_EQ(*store.current_serial(), 0u);  // nothing journaled

  auto again = purge_cached_resource(store, "main", "foo-bar", true);
  EXPECT_EQ(*again, (CachePurgeReport{"foo-bar",
                                      {{"index_pages", 0}, {"project_records", 0}, {"file_url_records", 0},
                                       {"metadata_records", 0}}}));
}

TEST(CachedResourcePurge, DamagedNeighboursFailWithTheirNames) {
  TempDir dir;
  auto store = open_store(dir);
  put_rows(store, {{"pypi\0i\0other/p"s, "didiz1\n{\"fetched_at_unix\":1}\nnot json"}});
  auto r = purge_cached_resource(store, "main", "demo", false);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().message.starts_with("corrupt cached page other/p: ")) << r.error().message;
  TempDir dir2;
  auto store2 = open_store(dir2);
  put_rows(store2, {{"pypi\0u\0h/p/p-1.whl"s, "{}"}});
  EXPECT_EQ(purge_cached_resource(store2, "main", "demo", false).error().message, "invalid upload record h/p/p-1.whl");
}

}  // namespace
}  // namespace didiz::pypi
