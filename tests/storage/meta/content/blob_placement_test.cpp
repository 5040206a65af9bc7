#include "storage/meta/content/blob_placement.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "content_support.hpp"
#include "storage/meta/content/reclamation.hpp"
#include "storage/meta/store.hpp"
#include "storage/meta/tables.hpp"

namespace didiz::storage::meta::content {
namespace {

using ::testing::HasSubstr;
using test_support::hex;
using test_support::open_read_only;
using test_support::open_store;
using test_support::TempDir;

BlobPlacementRecord placement(std::string digest, std::string backend, std::string dc = "dc1",
                              BlobPlacementState state = PlacementPending{}) {
  return {{{Sha256Hex{std::move(digest)}}, std::move(backend), std::move(dc), "blobs"}, state, 1, 0, 1, 100};
}

void store_placements(const MetaStore& store, const std::vector<BlobPlacementRecord>& records) {
  auto txn = store.begin_write();
  auto table = txn->open_write_table(tables::kBlobPlacement);
  for (const auto& r : records) ASSERT_TRUE(table->insert(r.key.row_key(), r.serialize()));
  ASSERT_TRUE(txn->commit());
}

std::vector<std::string> backends(const std::vector<BlobPlacementRecord>& records) {
  std::vector<std::string> out;
  for (const auto& r : records) out.push_back(r.key.backend + "/" + r.key.data_center);
  return out;
}

TEST(BlobPlacementRecord, WorkedExampleRoundTripsByteForByte) {
  const std::string d = hex('7');
  const std::string stored = R"({"key":{"digest":{"sha256":")" + d +
                             R"("},"backend":"filesystem","data_center":"dc1","location":"blobs"},)"
                             R"("state":{"state":"verified","size":1024},"fence":3,"transfer_attempt":2,)"
                             R"("generation":4,"updated_at_unix":1700000000})";
  auto record = BlobPlacementRecord::deserialize(stored);
  ASSERT_TRUE(record.has_value()) << record.error().text();
  EXPECT_EQ(record->state, BlobPlacementState(PlacementVerified{1024}));
  EXPECT_EQ(record->serialize(), stored);
  EXPECT_EQ(record->key.row_key(), "sha256:" + d + std::string("\0filesystem\0dc1\0blobs", 21));

  struct Form {
    BlobPlacementState state;
    std::string json;
  } forms[] = {
      {PlacementPending{}, R"({"state":"pending"})"},
      {PlacementFailed{PlacementFailureClass::TransferLimit}, R"({"state":"failed","class":"transfer_limit"})"},
      {PlacementRevoked{}, R"({"state":"revoked"})"},
  };
  for (const auto& f : forms) {
    auto r = *record;
    r.state = f.state;
    r.updated_at_unix = -1;
    const std::string text = r.serialize();
    EXPECT_THAT(text, HasSubstr(R"("state":)" + f.json + R"(,"fence")"));
    EXPECT_THAT(text, HasSubstr(R"("updated_at_unix":-1})"));
    EXPECT_EQ(*BlobPlacementRecord::deserialize(text), r);
  }
}

TEST(BlobPlacementRecord, ReaderRules) {
  const std::string key = R"("key":{"digest":{"sha256":")" + hex('a') + R"("},"backend":"b","data_center":"d","location":"l"})";
  auto read = [&](const std::string& rest) { return BlobPlacementRecord::deserialize("{" + key + rest); };
  EXPECT_EQ(read(R"(,"state":{"size":5,"state":"verified"},"fence":0,"generation":1,"updated_at_unix":0})")->state,
            BlobPlacementState(PlacementVerified{5}));
  EXPECT_EQ(read(R"(,"state":{"state":"pending"},"fence":0,"generation":1,"updated_at_unix":0,"x":[1]})")
                ->transfer_attempt,
            0u);
  struct Bad {
    std::string json, message;
  } bad[] = {
      {"{" + key + R"(,"state":{"state":"pending"},"fence":0,"updated_at_unix":0})", "missing field `generation`"},
      {"{" + key + R"(,"state":{"state":"verified"},"fence":0,"generation":1,"updated_at_unix":0})",
       "missing field `size`"},
      {"{" + key + R"(,"state":{"state":"lost"},"fence":0,"generation":1,"updated_at_unix":0})", "unknown variant"},
      {R"({"key":{"digest":{"sha256":")" + hex('A') + R"("},"backend":"b","data_center":"d","location":"l"},)"
       R"("state":{"state":"pending"},"fence":0,"generation":1,"updated_at_unix":0})",
       "digest must be sha256:<64 lowercase hexadecimal characters>"},
      {R"({"key":{"digest":{"sha256":")" + hex('a').substr(1) + R"("},"backend":"b","data_center":"d","location":"l"},)"
       R"("state":{"state":"pending"},"fence":0,"generation":1,"updated_at_unix":0})",
       "digest must be sha256:<64 lowercase hexadecimal characters>"},
      {R"({"key":{"digest":{"sha256":")" + hex('a') + R"(","sha512":"x"},"backend":"b","data_center":"d","location":"l"},)"
       R"("state":{"state":"pending"},"fence":0,"generation":1,"updated_at_unix":0})",
       "unknown field `sha512`"},
      {"[]", "struct BlobPlacementRecord with 6 elements"},
  };
  for (const auto& b : bad) {
    auto r = BlobPlacementRecord::deserialize(b.json);
    ASSERT_FALSE(r.has_value()) << b.json;
    EXPECT_THAT(r.error().text(), HasSubstr(b.message)) << b.json;
  }
}

TEST(BlobPlacement, ReadsOneDigestInKeyOrderWithoutItsNeighbours) {
  TempDir dir;
  auto store = open_store(dir);
  EXPECT_TRUE(read_blob_placement(store, hex('a'))->empty());
  EXPECT_TRUE(read_blob_placements(store, std::nullopt, 5)->groups.empty());
  const std::string neighbour = hex('a').substr(0, 63) + "b";
  store_placements(store, {placement(hex('a'), "b", "dc2"), placement(hex('a'), "a"), placement(hex('a'), "b", "dc1"),
                           placement(neighbour, "a")});
  EXPECT_EQ(backends(*read_blob_placement(store, hex('a'))), (std::vector<std::string>{"a/dc1", "b/dc1", "b/dc2"}));
  EXPECT_EQ(read_blob_placement(store, neighbour)->size(), 1u);
}

TEST(BlobPlacement, PagesGroupByDigestAndNeverRunUnbounded) {
  TempDir dir;
  auto store = open_store(dir);
  store_placements(store, {placement(hex('1'), "x"), placement(hex('2'), "x"), placement(hex('2'), "y"),
                           placement(hex('3'), "x")});
  auto first = read_blob_placements(store, std::nullopt, 2);
  ASSERT_EQ(first->groups.size(), 2u);
  EXPECT_EQ(first->groups[1].size(), 2u);
  EXPECT_EQ(first->next_cursor, "sha256:" + hex('2'));
  auto second = read_blob_placements(store, first->next_cursor, 2);
  ASSERT_EQ(second->groups.size(), 1u);
  EXPECT_EQ(second->groups[0][0].key.digest.sha256.text, hex('3'));
  EXPECT_FALSE(second->next_cursor.has_value());
  auto exact = read_blob_placements(store, std::nullopt, 3);
  EXPECT_EQ(exact->groups.size(), 3u);
  EXPECT_FALSE(exact->next_cursor.has_value());

  // A limit of 0 is bounded like any page: more digests than one page holds
  // come back in pages with a cursor.
  std::vector<BlobPlacementRecord> many;
  for (std::size_t i = 0; i <= kMaxBlobPlacementPage; ++i) {
    char buf[65];
    std::snprintf(buf, sizeof buf, "%064zx", i + 16);
    many.push_back(placement(buf, "x"));
  }
  TempDir big_dir;
  auto big = open_store(big_dir);
  store_placements(big, many);
  auto unbounded = read_blob_placements(big, std::nullopt, 0);
  EXPECT_EQ(unbounded->groups.size(), kMaxBlobPlacementPage);
  ASSERT_TRUE(unbounded->next_cursor.has_value());
  EXPECT_EQ(read_blob_placements(big, unbounded->next_cursor, 0)->groups.size(), 1u);
}

TEST(BlobPlacement, OneUndecodableRowFailsBothReads) {
  TempDir dir;
  auto store = open_store(dir);
  store_placements(store, {placement(hex('a'), "x")});
  {
    auto txn = store.begin_write();
    auto table = txn->open_write_table(tables::kBlobPlacement);
    ASSERT_TRUE(table->insert("sha256:" + hex('a') + std::string("\0y\0d\0l", 6), "{"));
    ASSERT_TRUE(txn->commit());
  }
  EXPECT_EQ(read_blob_placement(store, hex('a')).error().kind(), MetaErrorKind::Decode);
  EXPECT_EQ(read_blob_placements(store, std::nullopt, 10).error().kind(), MetaErrorKind::Decode);
}

TEST(ChunkedDigest, CatalogueRoundTripsAndReaderRules) {
  EXPECT_EQ((ChunkedDigest{4, {}}.to_json()), R"({"chunk_size":4,"digests":[]})");
  EXPECT_EQ(*ChunkedDigest::from_json(R"([4,["x","y"]])"), (ChunkedDigest{4, {"x", "y"}}));
  EXPECT_EQ(*ChunkedDigest::from_json(R"({"digests":["x"],"chunk_size":4,"extra":true} )"), (ChunkedDigest{4, {"x"}}));
  for (std::string_view bad : {R"({"digests":[]})", R"({"chunk_size":4})", R"({"chunk_size":-1,"digests":[]})",
                               R"({"chunk_size":18446744073709551616,"digests":[]})",
                               R"({"chunk_size":4,"digests":[1]})", R"({"chunk_size":4,"digests":[]}x)"}) {
    EXPECT_FALSE(ChunkedDigest::from_json(bad).has_value()) << bad;
  }
  EXPECT_THAT(ChunkedDigest::from_json(R"({"digests":[]})").error().text(), HasSubstr("`chunk_size`"));

  TempDir dir;
  {
    auto store = open_store(dir);
    EXPECT_FALSE(read_blob_chunk_digests(store, hex('a'))->has_value());
    ASSERT_TRUE(record_blob_chunk_digests(store, hex('a'), {8, {"d\"1", "d2"}}));
    ASSERT_TRUE(record_blob_chunk_digests(store, hex('a'), {4, {"e"}}));
    EXPECT_EQ(read_blob_chunk_digests(store, hex('a'))->value(), (ChunkedDigest{4, {"e"}}));
    auto txn = store.begin_read();
    EXPECT_TRUE((*txn->open_table(tables::kBlobChunkDigest))->get("sha256:" + hex('a'))->has_value());
  }
  auto ro = open_read_only(dir);
  EXPECT_TRUE(record_blob_chunk_digests(ro, hex('b'), {}).error().is_read_only_refusal());
}

// ---- reclamation tombstones ----

ReclamationTombstone tombstone(char digit, ReclamationState state = ReclamationPending{}) {
  return {{Sha256Hex{hex(digit)}}, state, 9, 2, 1, 100, 100};
}

TEST(ReclamationTombstoneRecord, StoredFormAndReaderRules) {
  auto t = tombstone('c', ReclamationSkipped{ReclamationSkipReason::Serveable});
  t.selected_at_unix = -3;
  const std::string stored = R"({"digest":{"sha256":")" + hex('c') +
                             R"("},"state":{"state":"skipped","reason":"serveable"},"required_frontier":9,)"
                             R"("fence":2,"attempts":1,"selected_at_unix":-3,"updated_at_unix":100})";
  EXPECT_EQ(t.serialize(), stored);
  EXPECT_EQ(*ReclamationTombstone::deserialize(stored + " \n"), t);
  EXPECT_EQ(tombstone('c', ReclamationReady{}).serialize().find(R"("state":{"state":"ready"})") != std::string::npos,
            true);
  const std::string head = R"({"digest":{"sha256":")" + hex('c') + R"("},)";
  const std::string tail = R"(,"required_frontier":9,"fence":2,"attempts":1,"selected_at_unix":1,"updated_at_unix":1,"future":{}})";
  EXPECT_EQ(ReclamationTombstone::deserialize(head + R"("state":{"reason":"referenced","state":"skipped"})" + tail)
                ->state,
            ReclamationState(ReclamationSkipped{ReclamationSkipReason::Referenced}));
  EXPECT_THAT(ReclamationTombstone::deserialize(head + R"("state":{"state":"skipped"})" + tail).error().text(),
              HasSubstr("missing field `reason`"));
  EXPECT_THAT(ReclamationTombstone::deserialize(head + R"("state":{"state":"Skipped","reason":"referenced"})" + tail)
                  .error()
                  .text(),
              HasSubstr("unknown variant"));
  EXPECT_THAT(ReclamationTombstone::deserialize("[]").error().text(),
              HasSubstr("struct ReclamationTombstone with 7 elements"));
}

TEST(ReclamationTombstone, ConditionalWriteChecksEverythingItRestsOn) {
  TempDir dir;
  auto store = open_store(dir);
  auto candidate = read_reclamation_candidate(store, hex('a'));
  ASSERT_TRUE(candidate.has_value());
  EXPECT_TRUE(candidate->placements.empty());
  EXPECT_FALSE(candidate->tombstone.has_value());
  const std::uint64_t refs = *store.read_reference_revision();

  EXPECT_EQ(*write_reclamation_tombstone(store, *candidate, tombstone('a'), refs + 1),
            ReclamationWriteOutcome::ReferencesChanged);
  EXPECT_EQ(*write_reclamation_tombstone(store, *candidate, tombstone('a'), refs), ReclamationWriteOutcome::Written);
  // The same stale candidate again: the stored tombstone no longer matches.
  EXPECT_EQ(*write_reclamation_tombstone(store, *candidate, tombstone('a'), refs),
            ReclamationWriteOutcome::SnapshotChanged);

  auto fresh = *read_reclamation_candidate(store, hex('a'));
  ASSERT_TRUE(fresh.tombstone.has_value());
  auto differing = fresh;
  differing.tombstone->state = ReclamationSkipped{ReclamationSkipReason::Referenced};
  EXPECT_EQ(*write_reclamation_tombstone(store, differing, tombstone('a', ReclamationReady{}), refs),
            ReclamationWriteOutcome::SnapshotChanged);

  // A placement of a neighbour sharing 63 digits is not part of the snapshot;
  // one of this digest, added after the read, is.
  store_placements(store, {placement(hex('a').substr(0, 63) + "b", "x")});
  EXPECT_EQ(*write_reclamation_tombstone(store, fresh, tombstone('a', ReclamationReady{}), refs),
            ReclamationWriteOutcome::Written);
  fresh = *read_reclamation_candidate(store, hex('a'));
  store_placements(store, {placement(hex('a'), "x", "dc1", PlacementVerified{1})});
  EXPECT_EQ(*write_reclamation_tombstone(store, fresh, tombstone('a'), refs),
            ReclamationWriteOutcome::SnapshotChanged);
  EXPECT_EQ(read_reclamation_candidate(store, hex('a'))->tombstone->state, ReclamationState(ReclamationReady{}));
}

TEST(ReclamationTombstone, ListsInPages) {
  TempDir dir;
  auto store = open_store(dir);
  EXPECT_TRUE(list_reclamation_tombstones(store, std::nullopt, 2)->tombstones.empty());
  const std::uint64_t refs = *store.read_reference_revision();
  for (char d : {'1', '2', '3'}) {
    ASSERT_EQ(*write_reclamation_tombstone(store, {}, tombstone(d), refs), ReclamationWriteOutcome::Written);
  }
  auto first = *list_reclamation_tombstones(store, std::nullopt, 2);
  EXPECT_EQ(first.tombstones.size(), 2u);
  EXPECT_EQ(first.next, "sha256:" + hex('2'));
  auto second = *list_reclamation_tombstones(store, first.next, 2);
  ASSERT_EQ(second.tombstones.size(), 1u);
  EXPECT_FALSE(second.next.has_value());
  auto exact = *list_reclamation_tombstones(store, "sha256:" + hex('1'), 2);
  EXPECT_EQ(exact.tombstones.size(), 2u);
  EXPECT_FALSE(exact.next.has_value());
  EXPECT_EQ(list_reclamation_tombstones(store, "sha256:" + hex('1') + "0", 5)->tombstones.size(), 2u);
  auto none = *list_reclamation_tombstones(store, std::nullopt, 0);
  EXPECT_TRUE(none.tombstones.empty());
  EXPECT_FALSE(none.next.has_value());
}

}  // namespace
}  // namespace didiz::storage::meta::content
