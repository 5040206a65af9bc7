#include "storage/meta/content/availability_listing.hpp"

#include <gtest/gtest.h>

#include <array>

#include <fmt/format.h>

#include "content_support.hpp"
#include "storage/meta/tables.hpp"

namespace didiz::storage::meta::content {
namespace {

using test_support::open_store;
using test_support::TempDir;
using A = ArtifactAvailability;
using S = ArtifactSource;

std::string digest(int i) { return fmt::format("{:064x}", i); }

void place(const MetaStore& store, int n, A availability, int first = 0) {
  auto txn = store.begin_write();
  auto table = *txn->open_write_table(tables::kArtifactPlacement);
  for (int i = first; i < first + n; ++i) {
    ASSERT_TRUE(table.insert(digest(i), ArtifactPlacement{S::Proxy, availability}.to_json()));
  }
  ASSERT_TRUE(txn->commit());
}

ListingQuery rows(std::size_t limit, std::optional<std::string> cursor = std::nullopt) {
  return {std::move(cursor), limit, true};
}

TEST(PlacementListing, AMissingTableListsNothingAndCountsZeros) {
  TempDir dir;
  auto store = open_store(dir);
  store.set_clock([] { return std::int64_t{77}; });
  auto listing = read_artifact_placement_rows(store, rows(25));
  ASSERT_TRUE(listing);
  EXPECT_EQ(listing->rows, std::vector<PlacementRow>{});
  EXPECT_FALSE(listing->next_cursor);
  EXPECT_EQ(listing->total, 0u);
  EXPECT_EQ(listing->captured_at, 77);
}

TEST(PlacementListing, PagesByKeyWithACursorOnlyWhenMoreFollow) {
  TempDir dir;
  auto store = open_store(dir);
  place(store, 3, A::Local);
  place(store, 1, A::RemoteOnly, 3);
  place(store, 1, A::Unavailable, 4);

  auto all = *read_artifact_placement_rows(store, rows(5));  // exactly `limit` rows
  EXPECT_EQ(all.rows->size(), 5u);
  EXPECT_FALSE(all.next_cursor);
  EXPECT_EQ((*all.rows)[3], (PlacementRow{digest(3), A::RemoteOnly, S::Proxy}));
  EXPECT_EQ((std::array{all.local, all.remote_only, all.unavailable, all.total}), (std::array<std::uint64_t, 4>{3, 1, 1, 5}));

  auto first = *read_artifact_placement_rows(store, rows(4));  // `limit` + 1 rows
  EXPECT_EQ(first.rows->size(), 4u);
  EXPECT_EQ(first.next_cursor, digest(3));
  auto rest = *read_artifact_placement_rows(store, rows(4, first.next_cursor));
  EXPECT_EQ(*rest.rows, (std::vector<PlacementRow>{{digest(4), A::Unavailable, S::Proxy}}));
  EXPECT_FALSE(rest.next_cursor);

  // A cursor past the last key (or one deleted since) continues after it.
  auto past = *read_artifact_placement_rows(store, rows(4, std::string(64, 'f')));
  EXPECT_TRUE(past.rows->empty());
  EXPECT_FALSE(past.next_cursor);
  EXPECT_EQ(past.total, 5u);
  EXPECT_EQ(read_artifact_placement_rows(store, rows(2, digest(0) + "0"))->rows->front().digest, digest(1));
}

TEST(PlacementListing, LimitIsCheckedOnlyForRowsAndACorruptRowFailsTheListing) {
  TempDir dir;
  auto store = open_store(dir);
  place(store, 2, A::Local);
  for (std::size_t limit : {std::size_t{0}, std::size_t{101}}) {
    EXPECT_EQ(read_artifact_placement_rows(store, rows(limit)).error(), ListingError::LimitOutOfRange);
    EXPECT_EQ(placement_listing_error_text(ListingError::LimitOutOfRange), "placement limit out of range");
    auto summary = read_artifact_placement_rows(store, {std::nullopt, limit, false});
    ASSERT_TRUE(summary);
    EXPECT_FALSE(summary->rows);
    EXPECT_EQ(summary->total, 2u);
  }
  EXPECT_EQ(read_artifact_placement_rows(store, rows(100))->rows->size(), 2u);

  auto txn = store.begin_write();
  ASSERT_TRUE((*txn->open_write_table(tables::kArtifactPlacement)).insert(std::string(64, 'f'), "{"));
  ASSERT_TRUE(txn->commit());
  EXPECT_EQ(read_artifact_placement_rows(store, rows(25)).error(), ListingError::PageFailed);
  // The page before the corrupt row reads, but the summary walks the whole table.
  EXPECT_EQ(read_artifact_placement_rows(store, rows(1)).error(), ListingError::CountFailed);
  EXPECT_EQ(read_artifact_placement_rows(store, {std::nullopt, 0, false}).error(), ListingError::CountFailed);
  EXPECT_EQ(placement_listing_error_text(ListingError::CountFailed), "placement query failed");
  EXPECT_EQ(operation_listing_error_text(ListingError::PageFailed), "operation query failed");
}

}  // namespace
}  // namespace didiz::storage::meta::content
