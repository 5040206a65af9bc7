// A checkpoint travelling from a writer's store to a replica's: export, staging
// across a killed process, verification, installation and blob recovery.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "storage/meta/checkpoint_export.hpp"
#include "storage/meta/checkpoint_publish.hpp"
#include "storage/meta/checkpoint_recovery.hpp"
#include "storage/meta/checkpoint_staging.hpp"
#include "storage/meta/key_encoding.hpp"
#include "storage/meta/records/fixture.hpp"
#include "storage/meta/records/revocations.hpp"
#include "storage/meta/tables.hpp"
#include "storage/meta/temp_dir.hpp"

namespace didiz::storage::meta {
namespace {

using test_support::table_rows;
using test_support::TempDir;

std::string hex(char c) { return std::string(64, c); }

core::Result<std::set<std::string>> all_blobs(const CheckpointContents& c) {
  std::set<std::string> out;
  for (const auto& b : c.blobs) out.insert(b.sha256);
  return out;
}

struct ExportedChunk {
  std::uint64_t offset;
  std::string bytes;
  std::string next;
};

// Every chunk of the published generation, as a peer would fetch them.
std::vector<ExportedChunk> fetch_all(const MetaStore& writer, std::uint64_t generation) {
  std::vector<ExportedChunk> out;
  CheckpointCursor cursor;
  std::uint64_t offset = 0;
  while (cursor.phase != CheckpointStreamPhase::Done) {
    EXPECT_TRUE(pin_checkpoint_generation(writer, generation));
    auto chunk = export_checkpoint_chunk(writer, generation, cursor).value();
    out.push_back({offset, chunk.bytes, format_checkpoint_cursor(chunk.next, generation)});
    offset += chunk.bytes.size();
    cursor = chunk.next;
  }
  return out;
}

// A writer holding more rows than one chunk carries, two revocations and two blobs.
struct Writer {
  TempDir dir;
  MetaStore store = MetaStore::open(dir.db()).value();
  CheckpointManifest manifest;

  Writer() {
    auto txn = store.begin_write().value();
    std::vector<DriverMutation> rows;
    for (char c : {'a', 'b', 'c'}) rows.push_back(DriverMutation::put(std::string("pypi/") + c, std::string((2 << 20) + (1 << 17), c)));
    rows.push_back(DriverMutation::put("pypi/small", "s"));
    EXPECT_TRUE(append_journal_entry(txn, {JournalAppend{"{}", rows, {{hex('1'), 11}, {hex('2'), 22}}}}));
    EXPECT_TRUE(txn.commit());
    EXPECT_TRUE(put_digest_revocation(store, hex('e'), "bad build", "usr_1", 100));
    EXPECT_TRUE(put_digest_revocation(store, hex('f'), "worse build", "usr_1", 101));
    EXPECT_TRUE(lift_digest_revocation(store, hex('f'), "usr_2", 102));
    manifest = publish_checkpoint(store, {"writer-a", 1, 1}, all_blobs, {}).value();
  }
};

TEST(CheckpointTransfer, ResumesAfterTheReplicaIsKilledAndInstallsTheWritersState) {
  Writer a;
  const std::uint64_t s = a.manifest.serial;
  ASSERT_EQ(s, 4u);
  auto chunks = fetch_all(a.store, a.manifest.generation);
  ASSERT_GE(chunks.size(), 2u);
  const std::string gen = "g" + std::to_string(a.manifest.generation) + ":";
  EXPECT_EQ(chunks.back().next, gen + "done");
  std::string whole;
  for (const auto& c : chunks) whole += c.bytes;
  EXPECT_EQ(whole, encode_checkpoint_contents(read_checkpoint_contents(a.store).value()->contents));

  TempDir b_dir;
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The replica process: stages the first chunk, reports it, and is killed
    // while it waits to fetch the next one.
    ::close(ready[0]);
    auto b = MetaStore::open(b_dir.db());
    if (!b) ::_exit(2);
    auto position = resume_or_begin_checkpoint_staging(*b, a.manifest);
    if (!position || position->resumed || position->cursor != gen + "r") ::_exit(3);
    if (!stage_checkpoint_chunk(*b, a.manifest, 0, 0, chunks[0].bytes, chunks[0].next)) ::_exit(4);
    char one = 1;
    if (::write(ready[1], &one, 1) != 1) ::_exit(5);
    while (true) ::pause();
  }
  ::close(ready[1]);
  char got = 0;
  ASSERT_EQ(::read(ready[0], &got, 1), 1);
  ::close(ready[0]);
  ASSERT_EQ(::kill(child, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));

  auto b = MetaStore::open(b_dir.db()).value();
  auto position = resume_or_begin_checkpoint_staging(b, a.manifest).value();
  EXPECT_TRUE(position.resumed);
  EXPECT_EQ(position.offset, chunks[0].bytes.size());
  EXPECT_EQ(position.cursor, chunks[0].next);
  EXPECT_EQ(read_staged_checkpoint(b).value()->staged_bytes, position.offset);
  for (std::size_t i = 1; i < chunks.size(); ++i) {
    ASSERT_EQ(chunks[i].offset, position.offset);
    ASSERT_TRUE(stage_checkpoint_chunk(b, a.manifest, position.offset, chunks[i].offset, chunks[i].bytes,
                                       chunks[i].next));
    position.offset += chunks[i].bytes.size();
  }
  auto installed = install_staged_checkpoint(b, "replica-state");
  ASSERT_TRUE(installed) << installed.error().text();
  EXPECT_EQ(*installed, a.manifest);

  // The writer's published rows (its journalled puts), plus the replica's own state.
  auto expected_rows = read_checkpoint_contents(a.store).value()->contents.rows;
  ASSERT_EQ(expected_rows.size(), 4u);
  expected_rows.emplace(std::string("replication\0state", 17), "replica-state");
  const auto stored = table_rows(b, tables::kDriverKv);
  const std::map<std::string, std::string> rows(stored.begin(), stored.end());
  EXPECT_TRUE(rows == expected_rows);  // not EXPECT_EQ: the values are megabytes long
  EXPECT_EQ(table_rows(b, tables::kDigestRevocation).size(), 2u);
  EXPECT_EQ(table_rows(b, tables::kDigestRevocation), table_rows(a.store, tables::kDigestRevocation));
  EXPECT_EQ(table_rows(b, tables::kDigestRevocationState), table_rows(a.store, tables::kDigestRevocationState));
  EXPECT_EQ(b.read_retention_floor().value(), s + 1);
  EXPECT_EQ(b.current_serial().value(), s);
  EXPECT_EQ(b.read_derived_view_frontier().value(), s - 1);
  EXPECT_EQ(read_checkpoint_manifest(b).value(), a.manifest);
  EXPECT_EQ(read_staged_checkpoint(b).value(), std::nullopt);
  // The replica now serves the same stream.
  std::string served;
  for (const auto& c : fetch_all(b, a.manifest.generation)) served += c.bytes;
  EXPECT_EQ(served, whole);
}

TEST(CheckpointTransfer, CraftedTransfersFailEachCheck) {
  CheckpointContents one;
  one.rows = {{"k", "v"}};
  const std::string row = encode_checkpoint_contents(one);
  const CheckpointManifest good = compute_checkpoint_manifest(one, {"w", 1, 1}, 9);
  auto with = [&](auto change) {
    CheckpointManifest m = good;
    change(m);
    return m;
  };
  struct Case {
    std::string name;
    CheckpointManifest manifest;
    std::string staged;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"short", good, row.substr(0, 5), "staged checkpoint holds 5 of 19 bytes"},
      {"bad tag", with([](auto& m) { m.bytes = 19; }), "A" + row.substr(1), "staged checkpoint is not canonical at byte 0"},
      {"rows", with([](auto& m) { m.rows = 2; }), row, "checkpoint declares 2 rows and carries 1"},
      {"revocations", with([](auto& m) { m.revocations = 1; }), row, "checkpoint declares 1 revocations and carries 0"},
      {"blobs", with([](auto& m) { m.blobs = 3; }), row, "checkpoint declares 3 blobs and carries 0"},
      {"digest", with([](auto& m) { m.digest = std::string(64, '0'); }), row,
       "checkpoint digest is " + good.digest + ", and its manifest declares " + std::string(64, '0')},
  };
  for (const auto& c : cases) {
    TempDir dir;
    auto store = MetaStore::open(dir.db()).value();
    ASSERT_TRUE(begin_checkpoint_staging(store, c.manifest));
    ASSERT_TRUE(append_checkpoint_chunk(store, c.manifest, 0, c.staged, "g0:done"));
    auto refused = install_staged_checkpoint(store, "");
    ASSERT_FALSE(refused) << c.name;
    EXPECT_EQ(refused.error().text(), c.text) << c.name;
    // Nothing installed, the stage kept.
    EXPECT_EQ(read_checkpoint_manifest(store).value(), std::nullopt) << c.name;
    EXPECT_TRUE(read_staged_checkpoint(store).value().has_value()) << c.name;
  }

  TempDir dir;
  auto store = MetaStore::open(dir.db()).value();
  EXPECT_EQ(install_staged_checkpoint(store, "").error().text(), "no checkpoint is staged");
  ASSERT_TRUE(begin_checkpoint_staging(store, good));
  auto moved = stage_checkpoint_chunk(store, good, 0, 5, row, "g0:done");
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error().text(), "chunk starts at 5 and the staged transfer holds 0 bytes");
  EXPECT_EQ(read_staged_checkpoint(store).value(), std::nullopt);
  ASSERT_TRUE(begin_checkpoint_staging(store, good));
  EXPECT_EQ(stage_checkpoint_chunk(store, good, 0, 0, row + "x", "g0:done").error().text(),
            "chunk carries 20 bytes past the 19 its manifest declares");
  // The end of a chunk from a hostile offset saturates instead of wrapping.
  EXPECT_EQ(stage_checkpoint_chunk(store, good, UINT64_MAX - 1, UINT64_MAX - 1, row, "g0:done").error().text(),
            "chunk carries 18446744073709551615 bytes past the 19 its manifest declares");
}

TEST(CheckpointStaging, HeaderFormsAndStagedBytes) {
  TempDir dir;
  auto store = MetaStore::open(dir.db()).value();
  EXPECT_EQ(read_staged_checkpoint(store).value(), std::nullopt);
  CheckpointManifest m = compute_checkpoint_manifest({}, {"w", 1, 1}, 3);
  m.generation = 12;
  ASSERT_TRUE(begin_checkpoint_staging(store, m));
  auto staged = read_staged_checkpoint(store).value();
  EXPECT_EQ(staged->header.cursor, "g12:r");
  EXPECT_EQ(staged->staged_bytes, 0u);
  ASSERT_TRUE(append_checkpoint_chunk(store, m, 0, std::string(4'194'311, 'x'), "g12:r:61"));
  ASSERT_TRUE(append_checkpoint_chunk(store, m, 4'194'311, std::string(100, 'y'), "g12:v:7361"));
  staged = read_staged_checkpoint(store).value();
  EXPECT_EQ(staged->staged_bytes, 4'194'411u);
  EXPECT_EQ(staged->header.cursor, "g12:v:7361");

  const StagedHeader header{m, "g12:v:7361"};
  EXPECT_EQ(header.to_json(), "{\"manifest\":" + m.to_json() + ",\"cursor\":\"g12:v:7361\"}");
  EXPECT_EQ(StagedHeader::from_json("[" + m.to_json() + ",\"g12:v:7361\"]").value(), header);
  EXPECT_EQ(StagedHeader::from_json("{\"x\":[1],\"cursor\":\"g12:v:7361\",\"manifest\":" + m.to_json() + "}").value(),
            header);
  EXPECT_FALSE(StagedHeader::from_json("{\"cursor\":\"g1:r\"}"));
  EXPECT_FALSE(StagedHeader::from_json("{\"manifest\":{},\"cursor\":\"g1:r\"}"));
  ASSERT_TRUE(clear_checkpoint_staging(store));
  EXPECT_EQ(read_staged_checkpoint(store).value(), std::nullopt);
}

CheckpointManifest install(const MetaStore& store, std::uint64_t serial, std::vector<char> blobs) {
  CheckpointContents contents;
  for (char c : blobs) contents.blobs.insert({hex(c), 1});
  CheckpointManifest m = compute_checkpoint_manifest(contents, {"w", 1, 1}, serial);
  m.generation = serial;
  EXPECT_TRUE(store.install_checkpoint(contents, m, ""));
  return m;
}

TEST(CheckpointBlobRecovery, WalksPagesByCompareAndSet) {
  TempDir dir;
  auto store = MetaStore::open(dir.db()).value();
  EXPECT_EQ(checkpoint_blob_recovery_state(store, 2).value(), std::nullopt);
  install(store, 10, {'a', 'b', 'c'});

  auto page = checkpoint_blob_recovery_state(store, 2).value().value();
  EXPECT_EQ(page.cursor, "");
  EXPECT_EQ(page.blobs.size(), 2u);
  EXPECT_EQ(page.next, hex('b'));
  EXPECT_EQ(page.serial, 10u);
  ASSERT_TRUE(advance_checkpoint_blob_recovery(store, page.cursor, page.next, page.serial));
  auto repeated = advance_checkpoint_blob_recovery(store, page.cursor, page.next, page.serial);
  ASSERT_FALSE(repeated);
  EXPECT_EQ(repeated.error().text(), "driver precondition failed: checkpoint blob recovery cursor moved");

  page = checkpoint_blob_recovery_state(store, 2).value().value();
  EXPECT_EQ(page.cursor, hex('b'));
  EXPECT_EQ(page.blobs, (std::vector<std::pair<std::string, std::uint64_t>>{{hex('c'), 1}}));
  EXPECT_EQ(page.next, std::nullopt);
  EXPECT_EQ(store.read_derived_view_frontier().value(), 9u);
  ASSERT_TRUE(advance_checkpoint_blob_recovery(store, page.cursor, page.next, page.serial));
  EXPECT_EQ(store.read_derived_view_frontier().value(), 10u);
  EXPECT_EQ(checkpoint_blob_recovery_state(store, 2).value(), std::nullopt);
  EXPECT_FALSE(advance_checkpoint_blob_recovery(store, page.cursor, page.next, page.serial));

  // Exactly `limit` blobs: one page, no empty trailing page.
  install(store, 11, {'a', 'b'});
  page = checkpoint_blob_recovery_state(store, 2).value().value();
  EXPECT_EQ(page.blobs.size(), 2u);
  EXPECT_EQ(page.next, std::nullopt);
}

TEST(CheckpointBlobRecovery, AnAdvanceFromBeforeAReinstallIsRefused) {
  TempDir dir;
  auto store = MetaStore::open(dir.db()).value();
  install(store, 10, {'a'});
  auto old_page = checkpoint_blob_recovery_state(store, 5).value().value();
  EXPECT_EQ(old_page.next, std::nullopt);
  // The reinstall resets the cursor to the same empty text the old page names.
  install(store, 20, {'a', 'b'});
  auto refused = advance_checkpoint_blob_recovery(store, old_page.cursor, old_page.next, old_page.serial);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "driver precondition failed: checkpoint blob recovery cursor moved");
  EXPECT_EQ(store.read_derived_view_frontier().value(), 19u);
  EXPECT_EQ(checkpoint_blob_recovery_state(store, 5).value()->cursor, "");
}

}  // namespace
}  // namespace didiz::storage::meta
