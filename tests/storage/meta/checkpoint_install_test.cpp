#include <gtest/gtest.h>

#include "storage/meta/key_encoding.hpp"
#include "storage/meta/records/fixture.hpp"
#include "storage/meta/records/revocations.hpp"
#include "storage/meta/store.hpp"
#include "storage/meta/tables.hpp"
#include "storage/meta/temp_dir.hpp"

namespace didiz::storage::meta {
namespace {

using test_support::open_store;
using test_support::table_keys;
using test_support::table_rows;
using test_support::TempDir;

std::string hex(char c) { return std::string(64, c); }

DigestRevocation revocation(char c, bool lifted) {
  DigestRevocation r{hex(c), "bad build", "usr_1", 10, std::nullopt, 1};
  if (lifted) r.lifted = DigestRevocation::Lifted{"usr_2", 20};
  return r;
}

CheckpointManifest manifest(std::uint64_t serial) {
  CheckpointManifest m;
  m.generation = 3;
  m.identity = {"writer", 1, 1};
  m.serial = serial;
  m.digest = hex('f');
  return m;
}

TEST(CheckpointInstall, ReplacesRevocationsWithTheirIndexAndCount) {
  TempDir dir;
  auto store = open_store(dir);
  // State the checkpoint must wipe: a local row, a journal entry and an active
  // revocation the writer no longer has.
  ASSERT_TRUE(store.put_driver_record("pypi/old", "x").has_value());
  ASSERT_TRUE(put_digest_revocation(store, hex('a'), "stale", "usr_1", 5).has_value());
  ASSERT_TRUE(has_active_digest_revocations(store).value());

  CheckpointContents contents;
  contents.rows = {{"pypi/new", "v"}};
  for (auto r : {revocation('b', true), revocation('c', false)}) contents.revocations.emplace(r.key(), r);
  contents.blobs = {{hex('d'), 5}, {hex('d'), 9}, {hex('e'), 1}};
  ASSERT_TRUE(store.install_checkpoint(contents, manifest(41), "replica-state").has_value());

  EXPECT_EQ(table_keys(store, tables::kDigestRevocation),
            (std::vector<std::string>{"sha256:" + hex('b'), "sha256:" + hex('c')}));
  EXPECT_EQ(table_rows(store, tables::kDigestRevocationState),
            (std::vector<std::pair<std::string, std::string>>{{"active_count", encode_u64(1)}}));
  DigestRevocationQuery lifted;
  lifted.status = DigestRevocationStatus::kLifted;
  auto listed = list_digest_revocations(store, lifted);
  ASSERT_TRUE(listed.has_value());
  ASSERT_EQ(listed->page.revocations.size(), 1u);
  EXPECT_EQ(listed->page.revocations[0], revocation('b', true));
  EXPECT_EQ(*read_digest_revocation(store, hex('a')), std::nullopt);

  EXPECT_EQ(*store.read_driver_record("pypi/old"), std::nullopt);
  EXPECT_EQ(*store.read_driver_record("pypi/new"), "v");
  EXPECT_EQ(*store.read_driver_record(std::string("replication\0state", 17)), "replica-state");
  EXPECT_EQ(table_rows(store, tables::kCheckpointBlob),
            (std::vector<std::pair<std::string, std::string>>{{hex('d'), encode_u64(9)}, {hex('e'), encode_u64(1)}}));
  EXPECT_EQ(table_keys(store, tables::kCheckpointRevocation).size(), 2u);
  EXPECT_EQ(*store.current_serial(), 41u);
  EXPECT_EQ(*store.read_retention_floor(), 42u);
  EXPECT_EQ(*store.read_derived_view_frontier(), 40u);
  EXPECT_TRUE(table_keys(store, tables::kJournal).empty());
}

TEST(CheckpointInstall, ARevocationNoReaderWouldAcceptLeavesEverythingAsItWas) {
  TempDir dir;
  auto store = open_store(dir);
  ASSERT_TRUE(store.put_driver_record("pypi/old", "x").has_value());
  ASSERT_TRUE(put_digest_revocation(store, hex('a'), "kept", "usr_1", 5).has_value());
  const auto before = table_rows(store, tables::kDigestRevocation);

  CheckpointContents contents;
  contents.rows = {{"pypi/new", "v"}};
  auto blank = revocation('b', false);
  blank.reason = "  ";
  contents.revocations.emplace(blank.key(), blank);
  auto mismatched = revocation('c', false);
  CheckpointContents wrong_key;
  wrong_key.revocations.emplace("sha256:" + hex('d'), mismatched);
  for (const auto* bad : {&contents, &wrong_key}) {
    EXPECT_FALSE(store.install_checkpoint(*bad, manifest(7), "s").has_value());
    EXPECT_EQ(table_rows(store, tables::kDigestRevocation), before);
    EXPECT_EQ(*store.read_driver_record("pypi/old"), "x");
  }
}

TEST(CheckpointInstall, RefusedOnAReadOnlyHandle) {
  TempDir dir;
  { auto store = open_store(dir); }
  auto read_only = MetaStore::open_read_only(dir.db());
  ASSERT_TRUE(read_only.has_value());
  auto r = read_only->install_checkpoint({}, manifest(1), "s");
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().is_read_only_refusal());
}

}  // namespace
}  // namespace didiz::storage::meta
