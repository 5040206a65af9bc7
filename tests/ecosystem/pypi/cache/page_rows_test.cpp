#include "ecosystem/pypi/cache/page_rows.hpp"

#include <gtest/gtest.h>

#include "storage/meta/records/fixture.hpp"
#include "storage/meta/temp_dir.hpp"

namespace didiz::pypi {
namespace {

using storage::meta::DriverJournal;
using storage::meta::DriverTransaction;
using storage::meta::MetaError;
using storage::meta::test_support::open_store;
using storage::meta::test_support::TempDir;

template <class F>
void in_commit(const storage::meta::MetaStore& store, F&& f) {
  auto r = storage::meta::commit_driver_transaction<int, MetaError>(
      store, [&](DriverTransaction& txn) -> std::expected<std::pair<int, DriverJournal>, MetaError> {
        f(txn);
        return std::pair{0, DriverJournal(std::vector<std::string>{})};
      });
  ASSERT_TRUE(r.has_value());
}

TEST(CachedPageRows, OverlayRenewsUntilThePageIsRewritten) {
  TempDir dir;
  auto store = open_store(dir);
  CachedIndex page;
  page.header.fetched_at_unix = 100;
  page.header.fresh_secs = 60;
  page.header.etag = "e";
  page.body = "{}";
  in_commit(store, [&](DriverTransaction& txn) {
    EXPECT_EQ(*load_cached_page(txn, "main/demo"), std::nullopt);
    ASSERT_TRUE(store_cached_page(txn, "main/demo", page).has_value());
    ASSERT_TRUE(store_freshness_overlay(txn, "main/demo", {500, std::nullopt}).has_value());
  });
  in_commit(store, [&](DriverTransaction& txn) {
    auto loaded = load_cached_page(txn, "main/demo");
    ASSERT_TRUE(loaded.has_value() && loaded->has_value());
    EXPECT_EQ((*loaded)->header.fetched_at_unix, 500);
    EXPECT_EQ((*loaded)->header.fresh_secs, std::nullopt);
    EXPECT_EQ((*loaded)->header.etag, "e");
    // Rewriting the page drops the overlay with it.
    ASSERT_TRUE(store_cached_page(txn, "main/demo", page).has_value());
    EXPECT_EQ(*txn.get(freshness_overlay_key("main/demo")), std::nullopt);
    EXPECT_EQ(**load_cached_page(txn, "main/demo"), page);
  });
}

TEST(CachedPageRows, UndecodableRowsAreDecodeErrors) {
  TempDir dir;
  auto store = open_store(dir);
  in_commit(store, [&](DriverTransaction& txn) {
    ASSERT_TRUE(txn.put_local(cached_page_key("p"), "didiz1\n").has_value());
    auto r = load_cached_page(txn, "p");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), storage::meta::MetaErrorKind::DriverRecordMalformed);
    CachedIndex ok;
    ASSERT_TRUE(store_cached_page(txn, "p", ok).has_value());
    ASSERT_TRUE(txn.put_local(freshness_overlay_key("p"), "{}").has_value());
    auto o = load_cached_page(txn, "p");
    ASSERT_FALSE(o.has_value());
    EXPECT_EQ(o.error().kind(), storage::meta::MetaErrorKind::DriverRecordMalformed);
  });
}

}  // namespace
}  // namespace didiz::pypi
