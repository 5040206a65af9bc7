#include "storage/meta/checkpoint_publish.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "storage/meta/checkpoint_export.hpp"
#include "storage/meta/checkpoint_stream.hpp"
#include "storage/meta/key_encoding.hpp"
#include "storage/meta/tables.hpp"
#include "storage/meta/temp_dir.hpp"

namespace didiz::storage::meta {
namespace {

using test_support::TempDir;

std::string hex(char c) { return std::string(64, c); }

const CheckpointIdentity kIdentity{"writer-a", 1, 3};

void append(const MetaStore& store, std::vector<DriverMutation> m, std::vector<DriverBlobReference> b = {}) {
  auto txn = store.begin_write().value();
  ASSERT_TRUE(append_journal_entry(txn, {JournalAppend{"{\"pypi-op\":\"x\"}", std::move(m), std::move(b)}}));
  ASSERT_TRUE(txn.commit());
}

void store_manifest(const MetaStore& store, std::uint64_t generation) {
  CheckpointManifest m = compute_checkpoint_manifest({}, kIdentity, 0);
  m.generation = generation;
  auto txn = store.begin_write().value();
  ASSERT_TRUE(txn.open_write_table(tables::kCheckpointMeta)->insert("manifest", m.to_json()));
  ASSERT_TRUE(txn.commit());
}

CheckpointScanner returning(std::set<std::string> digests) {
  return [digests](const CheckpointContents&) -> core::Result<std::set<std::string>> { return digests; };
}

// Every blob the replayed contents carry is still referenced.
core::Result<std::set<std::string>> all_blobs(const CheckpointContents& c) {
  std::set<std::string> out;
  for (const auto& b : c.blobs) out.insert(b.sha256);
  return out;
}

std::uint64_t floor_of(const MetaStore& store) { return store.read_retention_floor().value(); }

TEST(CheckpointPin, KeepsTheTransferStartAcrossRenewalsWithinItsLifetime) {
  TempDir dir;
  auto store = MetaStore::open(dir.db()).value();
  std::int64_t now = 1000;
  store.set_clock([&] { return now; });
  store_manifest(store, 5);

  struct Step {
    std::int64_t at;
    CheckpointPin stored;
  };
  for (const Step& step : {Step{1000, {5, 1000, 1030}}, Step{1020, {5, 1000, 1050}}, Step{1290, {5, 1000, 1300}}}) {
    now = step.at;
    ASSERT_TRUE(pin_checkpoint_generation(store, 5)) << step.at;
    EXPECT_EQ(read_checkpoint_pin(store).value(), step.stored) << step.at;
  }
  now = 1300;
  auto expired = pin_checkpoint_generation(store, 5);
  ASSERT_FALSE(expired);
  EXPECT_EQ(expired.error().text(), "checkpoint generation 5 exceeded its transfer lifetime");
  EXPECT_EQ(read_checkpoint_pin(store).value(), (CheckpointPin{5, 1000, 1300}));

  // A lapsed pin of the same generation still counts from its start.
  TempDir other;
  auto lapsed = MetaStore::open(other.db()).value();
  lapsed.set_clock([&] { return now; });
  store_manifest(lapsed, 5);
  now = 1000;
  ASSERT_TRUE(pin_checkpoint_generation(lapsed, 5));
  now = 1040;
  ASSERT_TRUE(pin_checkpoint_generation(lapsed, 5));
  EXPECT_EQ(read_checkpoint_pin(lapsed).value(), (CheckpointPin{5, 1000, 1070}));

  store_manifest(lapsed, 6);
  auto stale = pin_checkpoint_generation(lapsed, 5);
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().text(), "checkpoint generation 5 is stale; current generation is 6");
  EXPECT_EQ(stale.error().kind(), MetaErrorKind::StaleCheckpointGeneration);
}

TEST(CheckpointPublish, ReplaysTheJournalRaisesTheFloorAndKeepsOnlyReferencedBlobs) {
  TempDir dir;
  auto store = MetaStore::open(dir.db()).value();
  EXPECT_EQ(read_checkpoint_manifest(store).value(), std::nullopt);
  EXPECT_FALSE(read_checkpoint_contents(store).value().has_value());

  auto first = publish_checkpoint(store, kIdentity, returning({}), {});
  ASSERT_TRUE(first) << first.error().text();
  EXPECT_EQ(first->generation, 1u);
  EXPECT_EQ(first->serial, 0u);
  EXPECT_EQ(first->bytes, 0u);
  EXPECT_EQ(floor_of(store), 1u);
  // Nothing new, no pin: the stored manifest stands.
  EXPECT_EQ(publish_checkpoint(store, kIdentity, returning({}), {}).value(), *first);

  append(store, {DriverMutation::put("pypi/a", "1"), DriverMutation::put("pypi/gone", "x")}, {{hex('a'), 10}});
  append(store, {DriverMutation::remove("pypi/gone")}, {{hex('b'), 20}});
  // hex('b') is no longer referenced; hex('c') is, and its size comes from the caller.
  auto second = publish_checkpoint(store, kIdentity, returning({hex('a'), hex('c')}), {{hex('c'), 30}, {hex('a'), 99}});
  ASSERT_TRUE(second) << second.error().text();
  EXPECT_EQ(second->generation, 2u);
  EXPECT_EQ(second->serial, 2u);
  EXPECT_EQ(floor_of(store), 3u);
  auto published = read_checkpoint_contents(store).value();
  ASSERT_TRUE(published.has_value());
  EXPECT_EQ(published->manifest, *second);
  EXPECT_EQ(published->contents.rows, (std::map<std::string, std::string>{{"pypi/a", "1"}}));
  EXPECT_EQ(published->contents.blobs, (std::set<DriverBlobReference>{{hex('a'), 10}, {hex('c'), 30}}));
  EXPECT_EQ(compute_checkpoint_manifest(published->contents, kIdentity, 2).digest, second->digest);

  // A changed identity alone publishes the next generation with the same digest.
  auto renamed = publish_checkpoint(store, {"writer-a", 1, 4}, all_blobs, {});
  ASSERT_TRUE(renamed);
  EXPECT_EQ(renamed->generation, 3u);
  EXPECT_EQ(renamed->digest, second->digest);
}

TEST(CheckpointPublish, HonoursALivePinAndClearsALapsedOne) {
  TempDir dir;
  auto store = MetaStore::open(dir.db()).value();
  std::int64_t now = 1000;
  store.set_clock([&] { return now; });
  auto first = publish_checkpoint(store, kIdentity, all_blobs, {}).value();
  ASSERT_TRUE(pin_checkpoint_generation(store, first.generation));
  append(store, {DriverMutation::put("pypi/a", "1")});
  EXPECT_EQ(publish_checkpoint(store, kIdentity, all_blobs, {}).value(), first);
  EXPECT_EQ(floor_of(store), 1u);

  now = 1030;  // the lease has lapsed
  auto next = publish_checkpoint(store, kIdentity, all_blobs, {}).value();
  EXPECT_EQ(next.generation, 2u);
  EXPECT_EQ(next.rows, 1u);
  EXPECT_EQ(read_checkpoint_pin(store).value(), std::nullopt);
  EXPECT_EQ(floor_of(store), 2u);
}

TEST(CheckpointPublish, GenerationEdges) {
  TempDir dir;
  auto store = MetaStore::open(dir.db()).value();
  {
    auto txn = store.begin_write().value();
    ASSERT_TRUE(txn.open_write_table(tables::kCheckpointMeta)->insert("other", "x"));
    ASSERT_TRUE(txn.commit());
  }
  EXPECT_EQ(read_checkpoint_manifest(store).value(), std::nullopt);
  ASSERT_TRUE(publish_checkpoint(store, kIdentity, all_blobs, {}));
  // A stored generation 0 is never kept, even with nothing new.
  store_manifest(store, 0);
  EXPECT_EQ(publish_checkpoint(store, kIdentity, all_blobs, {}).value().generation, 1u);
  // The largest generation saturates rather than wrapping to 0.
  store_manifest(store, UINT64_MAX);
  append(store, {DriverMutation::put("k", "v")});
  EXPECT_EQ(publish_checkpoint(store, kIdentity, all_blobs, {}).value().generation, UINT64_MAX);
  // A pin of another generation does not hold publication back, and goes.
  {
    auto txn = store.begin_write().value();
    ASSERT_TRUE(txn.open_write_table(tables::kCheckpointPin)->insert("active", CheckpointPin{7, 0, INT64_MAX}.to_json()));
    ASSERT_TRUE(txn.commit());
  }
  store_manifest(store, 3);
  EXPECT_EQ(publish_checkpoint(store, kIdentity, all_blobs, {}).value().generation, 4u);
  EXPECT_EQ(read_checkpoint_pin(store).value(), std::nullopt);
}

TEST(CheckpointPublish, RefusesUnknownSizesAndFailedScansWithoutWriting) {
  TempDir dir;
  auto store = MetaStore::open(dir.db()).value();
  std::set<std::string> wanted;
  for (int i = 0; i < 300; ++i) wanted.insert(fmt::format("{:064x}", i));
  auto missing = publish_checkpoint(store, kIdentity, returning(wanted), {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), MetaErrorKind::CheckpointBlobSizesMissing);
  std::string listed = "checkpoint blob sizes are missing for [";
  for (int i = 0; i < 256; ++i) listed += fmt::format("{}\"{:064x}\"", i ? ", " : "", i);
  EXPECT_EQ(missing.error().text(), listed + "]");

  auto failing = [](const CheckpointContents&) -> core::Result<std::set<std::string>> {
    return core::fail("row pypi/x is malformed");
  };
  auto refused = publish_checkpoint(store, kIdentity, failing, {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "checkpoint blob references are invalid: row pypi/x is malformed");
  EXPECT_EQ(read_checkpoint_manifest(store).value(), std::nullopt);
}

TEST(CheckpointExport, HandsOutWholeRecordsAcrossRunsAndRefusesAnotherGeneration) {
  TempDir dir;
  auto store = MetaStore::open(dir.db()).value();
  // No manifest: generation 0 is an empty stream, any other is stale.
  auto empty = export_checkpoint_chunk(store, 0, {}).value();
  EXPECT_TRUE(empty.bytes.empty());
  EXPECT_EQ(empty.next.phase, CheckpointStreamPhase::Done);
  EXPECT_EQ(export_checkpoint_chunk(store, 1, {}).error().text(),
            "checkpoint generation 1 is stale; current generation is 0");

  const std::string big(kCheckpointChunkTargetBytes, 'x');
  append(store, {DriverMutation::put("a", "small"), DriverMutation::put("b", big), DriverMutation::put("c", "1")},
         {{hex('f'), 7}});
  auto manifest = publish_checkpoint(store, kIdentity, all_blobs, {}).value();
  const std::string expected = encode_checkpoint_contents(read_checkpoint_contents(store).value()->contents);

  auto first = export_checkpoint_chunk(store, manifest.generation, {}).value();
  // The row that crosses the target ends the chunk whole.
  EXPECT_EQ(first.next, (CheckpointCursor{CheckpointStreamPhase::Rows, "b"}));
  EXPECT_EQ(first.bytes, expected.substr(0, first.bytes.size()));
  auto second = export_checkpoint_chunk(store, manifest.generation, first.next).value();
  EXPECT_EQ(second.next.phase, CheckpointStreamPhase::Done);
  EXPECT_EQ(first.bytes + second.bytes, expected);
  // Same cursor, same bytes; a vanished key continues at the next one.
  EXPECT_EQ(export_checkpoint_chunk(store, manifest.generation, first.next).value().bytes, second.bytes);
  EXPECT_EQ(export_checkpoint_chunk(store, manifest.generation, {CheckpointStreamPhase::Rows, "bb"}).value().bytes,
            second.bytes);
  auto done = export_checkpoint_chunk(store, manifest.generation, {CheckpointStreamPhase::Done, std::nullopt});
  EXPECT_TRUE(done.value().bytes.empty());
  EXPECT_EQ(export_checkpoint_chunk(store, manifest.generation + 1, {}).error().kind(),
            MetaErrorKind::StaleCheckpointGeneration);
}

}  // namespace
}  // namespace didiz::storage::meta
