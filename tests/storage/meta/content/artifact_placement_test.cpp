#include "storage/meta/content/artifact_placement.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "content_support.hpp"
#include "storage/meta/content/artifact_repair.hpp"
#include "storage/meta/content/reclaim_guard.hpp"
#include "storage/meta/key_encoding.hpp"
#include "storage/meta/records/driver_commit.hpp"
#include "storage/meta/tables.hpp"

namespace didiz::storage::meta::content {
namespace {

using ::testing::HasSubstr;
using test_support::has_table;
using test_support::hex;
using test_support::open_read_only;
using test_support::open_store;
using test_support::TempDir;
using S = ArtifactSource;
using A = ArtifactAvailability;

std::uint64_t revision(const MetaStore& store, std::string_view digest) {
  auto txn = store.begin_read();
  return *read_artifact_placement_revision(*txn, digest);
}

std::string stored_row(const MetaStore& store, std::string_view digest) {
  auto txn = store.begin_read();
  return (*txn->open_table(tables::kArtifactPlacement)).value().get(digest)->value_or("");
}

// The orphaned-blob purge's side of the guard: a row keyed by the bare hex digest.
void write_guard(const MetaStore& store, std::string_view digest, std::int64_t deadline) {
  auto txn = store.begin_write();
  ASSERT_TRUE(write_blob_reclaim_guard(*txn, digest, deadline));
  ASSERT_TRUE(txn->commit());
}

MetaStatus record(const MetaStore& store, std::vector<std::pair<std::string, ArtifactPlacement>> placements) {
  auto txn = store.begin_write();
  if (auto r = record_artifact_placement(*txn, placements); !r) return r;
  return txn->commit();
}

TEST(ArtifactPlacementRecord, ReadsBothFormsAndRefusesBadRows) {
  EXPECT_EQ((ArtifactPlacement{S::Proxy, A::Local}.to_json()), R"({"source":"proxy","availability":"local"})");
  EXPECT_EQ((ArtifactPlacement{S::Generated, A::RemoteOnly}.to_json()),
            R"({"source":"generated","availability":"remote_only"})");
  EXPECT_EQ(*ArtifactPlacement::deserialize(R"({"availability":"local","source":"hosted","note":1})"),
            (ArtifactPlacement{S::Hosted, A::Local}));
  EXPECT_EQ(*ArtifactPlacement::deserialize(R"( ["generated","remote_only"] )"),
            (ArtifactPlacement{S::Generated, A::RemoteOnly}));
  EXPECT_EQ(*ArtifactPlacement::deserialize(R"({"source":{"unknown":null},"availability":"unavailable"})"),
            (ArtifactPlacement{S::Unknown, A::Unavailable}));
  struct Bad {
    std::string_view json, message;
  } bad[] = {
      {R"({"source":"hosted"})", "missing field `availability`"},
      {R"({"availability":"local"})", "missing field `source`"},
      {R"({"source":"mirror","availability":"local"})", "unknown variant"},
      {R"(["hosted"])", "struct ArtifactPlacement with 2 elements"},
      {R"({"source":"hosted","source":"hosted","availability":"local"})", "duplicate field `source`"},
      {R"({"source":"hosted","availability":"local"}x)", "trailing characters"},
  };
  for (const auto& b : bad) {
    auto r = ArtifactPlacement::deserialize(b.json);
    ASSERT_FALSE(r.has_value()) << b.json;
    EXPECT_EQ(r.error().kind(), MetaErrorKind::Decode);
    EXPECT_THAT(r.error().text(), HasSubstr(b.message)) << b.json;
  }
}

TEST(ArtifactPlacement, MergeRuleOverStoredRows) {
  struct Case {
    std::optional<ArtifactPlacement> stored;
    ArtifactPlacement offered;
    ArtifactPlacement merged;
  } cases[] = {
      {{{S::Hosted, A::Local}}, {S::Proxy, A::Unavailable}, {S::Hosted, A::Unavailable}},
      {{{S::Proxy, A::Unavailable}}, {S::Hosted, A::Unavailable}, {S::Proxy, A::RemoteOnly}},
      {{{S::Unknown, A::Local}}, {S::Generated, A::RemoteOnly}, {S::Generated, A::Unavailable}},
      {{{S::Unknown, A::Unavailable}}, {S::Proxy, A::Local}, {S::Proxy, A::Local}},
      {{{S::Hosted, A::Unavailable}}, {S::Proxy, A::Local}, {S::Hosted, A::Local}},
      {std::nullopt, {S::Hosted, A::RemoteOnly}, {S::Hosted, A::RemoteOnly}},
  };
  for (const auto& c : cases) {
    TempDir dir;
    auto store = open_store(dir);
    if (c.stored) {
      ASSERT_TRUE(record(store, {{hex('a'), *c.stored}}));
    }
    ASSERT_TRUE(record(store, {{hex('a'), c.offered}}));
    EXPECT_EQ(read_artifact_placement(store, hex('a'))->value(), c.merged) << c.merged.to_json();
  }
}

TEST(ArtifactPlacement, PutKeepsAKnownSourceAndBumpsTheRevision) {
  TempDir dir;
  auto store = open_store(dir);
  EXPECT_FALSE(read_artifact_placement(store, hex('a'))->has_value());
  EXPECT_EQ(*count_artifact_placements(store), 0u);
  ASSERT_TRUE(put_artifact_placement(store, hex('a'), S::Proxy));
  EXPECT_EQ(stored_row(store, hex('a')), R"({"source":"proxy","availability":"local"})");
  ASSERT_TRUE(put_artifact_placement(store, hex('a'), S::Hosted));
  EXPECT_EQ(read_artifact_placement(store, hex('a'))->value().source, S::Proxy);
  EXPECT_EQ(revision(store, hex('a')), 2u);

  ASSERT_TRUE(record(store, {{hex('b'), {S::Unknown, A::Unavailable}}}));
  ASSERT_TRUE(put_artifact_placement(store, hex('b'), S::Generated));
  EXPECT_EQ(read_artifact_placement(store, hex('b'))->value(), (ArtifactPlacement{S::Generated, A::Local}));
  EXPECT_EQ(*count_artifact_placements(store), 2u);

  // A digest listed twice merges with its own first write and is bumped twice.
  ASSERT_TRUE(record(store, {{hex('c'), {S::Proxy, A::Local}}, {hex('c'), {S::Hosted, A::Unavailable}}}));
  EXPECT_EQ(read_artifact_placement(store, hex('c'))->value(), (ArtifactPlacement{S::Proxy, A::RemoteOnly}));
  EXPECT_EQ(revision(store, hex('c')), 2u);
  // An empty list opens nothing.
  EXPECT_TRUE(record(store, {}));
}

TEST(ArtifactPlacement, RevisionOverflowAbandonsTheWrite) {
  TempDir dir;
  auto store = open_store(dir);
  {
    auto txn = store.begin_write();
    auto table = txn->open_write_table(tables::kArtifactPlacementRevision);
    ASSERT_TRUE(table->insert(hex('a'), encode_u64(UINT64_MAX)));
    ASSERT_TRUE(txn->commit());
  }
  auto r = put_artifact_placement(store, hex('a'), S::Hosted);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(), "artifact placement revision overflowed");
  EXPECT_FALSE(read_artifact_placement(store, hex('a'))->has_value());
  EXPECT_EQ(revision(store, hex('a')), UINT64_MAX);
}

TEST(BlobReclaimGuard, CheckNeverCreatesTheGuardTable) {
  TempDir dir;
  auto store = open_store(dir);
  ASSERT_TRUE(put_artifact_placement(store, hex('a'), S::Hosted));
  EXPECT_FALSE(has_table(store, "blob_reclaim_guard"));
  EXPECT_FALSE(*sweep_blob_reclaim_guard(store, hex('a'), 5));
  EXPECT_TRUE(list_blob_reclaim_guards(store)->empty());
  EXPECT_FALSE(has_table(store, "blob_reclaim_guard"));
}

// The purge writes guards through one path, placements and driver commits check
// them through others: all must agree on the bare-hex key and 8-byte deadline.
TEST(BlobReclaimGuard, AGuardWrittenByThePurgeBlocksPlacementsAndDriverCommits) {
  TempDir dir;
  auto store = open_store(dir);
  store.set_clock([] { return std::int64_t{1000}; });
  {
    // The purge's own path, at a time long gone: the guard has expired and still
    // blocks placement writes.
    auto txn = store.begin_write();
    ASSERT_EQ(*guard_blob_for_reclaim(*txn, hex('b'), 200), 500);
    ASSERT_TRUE(txn->commit());
  }

  auto put = put_artifact_placement(store, hex('b'), S::Proxy);
  ASSERT_FALSE(put.has_value());
  EXPECT_EQ(put.error().kind(), MetaErrorKind::BlobReclaiming);
  EXPECT_EQ(put.error().text(), "blob " + hex('b') +
                                    " is being reclaimed; publish the reference again once its deletion finishes");
  auto listed = record(store, {{hex('a'), {S::Hosted, A::Local}}, {hex('b'), {S::Hosted, A::Local}},
                               {hex('c'), {S::Hosted, A::Local}}});
  ASSERT_FALSE(listed.has_value());
  EXPECT_EQ(listed.error().kind(), MetaErrorKind::BlobReclaiming);
  EXPECT_FALSE(read_artifact_placement(store, hex('a'))->has_value());
  EXPECT_EQ(*count_artifact_placements(store), 0u);

  // A driver commit referencing the digest while the guard is in force fails too.
  write_guard(store, hex('d'), 2000);
  auto commit = commit_driver_transaction<int, std::string>(
      store, [&](DriverTransaction& tx) -> std::expected<std::pair<int, DriverJournal>, std::string> {
        EXPECT_TRUE(tx.put("pypi/x", "1").has_value());
        EXPECT_TRUE(tx.reference_blob(hex('d'), 1).has_value());
        return std::pair{0, DriverJournal(std::vector<std::string>{"{}"})};
      });
  ASSERT_FALSE(commit.has_value());
  ASSERT_TRUE(std::holds_alternative<MetaError>(commit.error()));
  EXPECT_EQ(std::get<MetaError>(commit.error()).kind(), MetaErrorKind::BlobReclaiming);

  // And a guard the commit path wrote is refused by the placement writer.
  {
    auto txn = store.begin_write();
    ASSERT_TRUE(write_blob_reclaim_guard(*txn, hex('e'), 1));
    ASSERT_TRUE(txn->commit());
  }
  EXPECT_EQ(put_artifact_placement(store, hex('e'), S::Hosted).error().kind(), MetaErrorKind::BlobReclaiming);
}

TEST(BlobReclaimGuard, PurgeGuardsSaturateAndRespectALaterPurge) {
  TempDir dir;
  auto store = open_store(dir);
  auto guard = [&](std::string_view digest, std::int64_t now) {
    auto txn = store.begin_write();
    auto r = guard_blob_for_reclaim(*txn, digest, now);
    EXPECT_TRUE(r.has_value());
    EXPECT_TRUE(txn->commit());
    return *r;
  };
  EXPECT_EQ(guard(hex('a'), 1000), 1300);
  EXPECT_EQ(guard(hex('a'), 1299), std::nullopt);  // another purge's guard still stands
  EXPECT_EQ(guard(hex('a'), 1300), 1600);          // an expired guard is replaced
  EXPECT_EQ(guard(hex('b'), INT64_MAX - 299), INT64_MAX);
  auto listed = list_blob_reclaim_guards(store);
  ASSERT_TRUE(listed.has_value());
  EXPECT_EQ(*listed, (std::vector<std::pair<std::string, std::int64_t>>{{hex('a'), 1600}, {hex('b'), INT64_MAX}}));
  // The stale purge's token no longer matches; the current one's does.
  EXPECT_FALSE(*sweep_blob_reclaim_guard(store, hex('a'), 1300));
  EXPECT_TRUE(*sweep_blob_reclaim_guard(store, hex('a'), 1600));
}

TEST(BlobReclaimGuard, SweepRemovesOnlyItsOwnGuard) {
  TempDir dir;
  auto store = open_store(dir);
  write_guard(store, hex('a'), 700);
  for (std::int64_t token : {699, 701}) {
    EXPECT_FALSE(*sweep_blob_reclaim_guard(store, hex('a'), token)) << token;
    EXPECT_EQ(revision(store, hex('a')), 0u);
  }
  EXPECT_FALSE(*sweep_blob_reclaim_guard(store, hex('f'), 700));  // table exists, no row
  EXPECT_EQ(revision(store, hex('f')), 0u);
  EXPECT_TRUE(*sweep_blob_reclaim_guard(store, hex('a'), 700));
  EXPECT_EQ(revision(store, hex('a')), 1u);
  EXPECT_FALSE(*sweep_blob_reclaim_guard(store, hex('a'), 700));
  EXPECT_TRUE(put_artifact_placement(store, hex('a'), S::Hosted));
}

TEST(ArtifactPlacement, ReadOnlyHandleRefusesPutsAndLogsCommittedFailures) {
  TempDir dir;
  {
    auto store = open_store(dir);
    ASSERT_TRUE(put_artifact_placement(store, hex('a'), S::Hosted));
    write_guard(store, hex('b'), 1);
  }
  auto ro = open_read_only(dir);
  auto put = put_artifact_placement(ro, hex('a'), S::Hosted);
  ASSERT_FALSE(put.has_value());
  EXPECT_TRUE(put.error().is_read_only_refusal());
  record_committed_artifact_placement(ro, hex('a'), S::Hosted);  // logs and returns
  EXPECT_TRUE(read_artifact_placement(ro, hex('a'))->has_value());
  EXPECT_EQ(*count_artifact_placements(ro), 1u);
  auto sweep = sweep_blob_reclaim_guard(ro, hex('b'), 1);
  ASSERT_FALSE(sweep.has_value());
  EXPECT_TRUE(sweep.error().is_read_only_refusal());
}

// ---- repair ----

ArtifactRepairCursor cursor(const MetaStore& store, ArtifactRepairDirection d) {
  return *read_artifact_repair_cursor(store, d);
}

TEST(ArtifactRepairCursorRecord, ReadsDefaultsAndBothForms) {
  EXPECT_EQ((ArtifactRepairCursor{3, "x", "fs"}.to_json()), R"({"revision":3,"cursor":"x","backend":"fs"})");
  EXPECT_EQ((ArtifactRepairCursor{3, std::nullopt, ""}.to_json()), R"({"revision":3,"cursor":null,"backend":""})");
  EXPECT_EQ(*ArtifactRepairCursor::from_json(R"({"revision":3})"), (ArtifactRepairCursor{3, std::nullopt, ""}));
  EXPECT_EQ(*ArtifactRepairCursor::from_json(R"({"revision":3,"cursor":null,"x":1})"),
            (ArtifactRepairCursor{3, std::nullopt, ""}));
  EXPECT_EQ(*ArtifactRepairCursor::from_json(R"([3,"c","b"])"), (ArtifactRepairCursor{3, "c", "b"}));
  EXPECT_THAT(ArtifactRepairCursor::from_json(R"({"cursor":"c"})").error().text(),
              HasSubstr("missing field `revision`"));
}

TEST(ArtifactRepair, ResetRestartsOnlyForAnotherBackend) {
  TempDir dir;
  auto store = open_store(dir);
  const auto P = ArtifactRepairDirection::Placement;
  EXPECT_EQ(*reset_artifact_repair_cursor(store, P, ""), (ArtifactRepairCursor{}));
  EXPECT_EQ(cursor(store, P), ArtifactRepairCursor{});
  auto first = reset_artifact_repair_cursor(store, P, kPlacementRepairBackend);
  EXPECT_EQ(*first, (ArtifactRepairCursor{1, std::nullopt, "placement/v1"}));
  ASSERT_TRUE(repair_artifact_placements(store, P, *first, "pos", {}));
  EXPECT_EQ(*reset_artifact_repair_cursor(store, P, kPlacementRepairBackend),
            (ArtifactRepairCursor{2, "pos", "placement/v1"}));
  EXPECT_EQ(*reset_artifact_repair_cursor(store, P, "s3:bucket"), (ArtifactRepairCursor{3, std::nullopt, "s3:bucket"}));
  EXPECT_EQ(cursor(store, ArtifactRepairDirection::Content), ArtifactRepairCursor{});
}

TEST(ArtifactRepair, BatchesApplyOnlyOverTheRevisionsTheySaw) {
  TempDir dir;
  auto store = open_store(dir);
  const auto C = ArtifactRepairDirection::Content;
  auto start = *reset_artifact_repair_cursor(store, C, "fs");
  ASSERT_TRUE(put_artifact_placement(store, hex('a'), S::Proxy));  // revision 1
  const ArtifactPlacement remote{S::Proxy, A::RemoteOnly};
  std::vector<ArtifactRepairChange> changes = {
      {hex('a'), 1, ArtifactPlacement{S::Proxy, A::Local}, false, remote, true},  // applies
      {hex('a'), 1, std::nullopt, false, {S::Proxy, A::Local}, false},            // revision moved by the first
      {hex('b'), 0, std::nullopt, false, {S::Unknown, A::Local}, true},           // absent as expected
      {hex('c'), 0, std::nullopt, true, {S::Unknown, A::Local}, false},           // only counted
      {hex('d'), 0, ArtifactPlacement{S::Hosted, A::Local}, false, remote, true}, // expected a row that is absent
  };
  auto counts = repair_artifact_placements(store, C, start, "next", changes);
  ASSERT_TRUE(counts.has_value()) << counts.error().text();
  EXPECT_EQ(*counts, (ArtifactRepairCounts{2, 3}));
  EXPECT_EQ(read_artifact_placement(store, hex('a'))->value(), remote);
  EXPECT_EQ(revision(store, hex('a')), 2u);
  EXPECT_EQ(revision(store, hex('b')), 1u);
  EXPECT_FALSE(read_artifact_placement(store, hex('c'))->has_value());
  EXPECT_EQ(cursor(store, C), (ArtifactRepairCursor{2, "next", "fs"}));

  // A batch computed from a stale cursor changes nothing.
  auto stale = repair_artifact_placements(store, C, start, "later", {changes[2]});
  EXPECT_EQ(*stale, (ArtifactRepairCounts{0, 1}));
  EXPECT_EQ(cursor(store, C), (ArtifactRepairCursor{2, "next", "fs"}));
}

TEST(ArtifactRepair, CursorOverflowStoresNothing) {
  TempDir dir;
  auto store = open_store(dir);
  const auto P = ArtifactRepairDirection::Placement;
  const ArtifactRepairCursor top{UINT64_MAX, std::nullopt, "placement/v1"};
  {
    auto txn = store.begin_write();
    auto table = txn->open_write_table(tables::kArtifactRepairCursor);
    ASSERT_TRUE(table->insert("placement", top.to_json()));
    ASSERT_TRUE(txn->commit());
  }
  auto batch = repair_artifact_placements(store, P, top, "x", {{hex('a'), 0, std::nullopt, false, {}, false}});
  ASSERT_FALSE(batch.has_value());
  EXPECT_EQ(batch.error().text(), "artifact repair cursor revision overflowed");
  EXPECT_FALSE(read_artifact_placement(store, hex('a'))->has_value());
  EXPECT_EQ(reset_artifact_repair_cursor(store, P, "other").error().kind(),
            MetaErrorKind::ArtifactRepairCursorRevisionOverflow);
  EXPECT_EQ(*reset_artifact_repair_cursor(store, P, "placement/v1"), top);
}

}  // namespace
}  // namespace didiz::storage::meta::content
