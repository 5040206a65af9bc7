#include <gtest/gtest.h>

#include "storage/meta/key_encoding.hpp"
#include "storage/meta/store.hpp"
#include "storage/meta/tables.hpp"
#include "storage/meta/temp_dir.hpp"

namespace didiz::storage::meta {
namespace {

using test_support::TempDir;

JournalAppend entry(std::string record, std::vector<DriverMutation> m = {}, std::vector<DriverBlobReference> b = {}) {
  return JournalAppend{std::move(record), std::move(m), std::move(b)};
}

std::optional<std::uint64_t> append(const MetaStore& store, const std::vector<JournalAppend>& entries) {
  auto txn = store.begin_write().value();
  auto serial = append_journal_entry(txn, entries);
  EXPECT_TRUE(serial.has_value()) << serial.error().text();
  EXPECT_TRUE(txn.commit());
  return *serial;
}

void set_serial(const MetaStore& store, std::uint64_t serial) {
  auto txn = store.begin_write().value();
  ASSERT_TRUE(txn.open_write_table(tables::kSerial)->insert("serial", encode_u64(serial)));
  ASSERT_TRUE(txn.commit());
}

void set_floor(const MetaStore& store, std::uint64_t floor) {
  auto txn = store.begin_write().value();
  ASSERT_TRUE(txn.open_write_table(tables::kJournalRetention)->insert("floor", encode_u64(floor)));
  ASSERT_TRUE(txn.commit());
}

const std::string kSha = std::string(64, 'c');

TEST(JournalAppend, EntriesTakeConsecutiveSerialsAndStoreOnlyNonEmptyLists) {
  TempDir dir;
  auto store = MetaStore::open(dir.db()).value();
  EXPECT_EQ(append(store, {}), std::nullopt);
  EXPECT_EQ(store.current_serial().value(), 0u);
  EXPECT_EQ(append(store, {entry("{\"pypi-op\":\"journal-entry\"}")}), 1u);
  set_serial(store, 41);
  EXPECT_EQ(append(store, {entry("a"), entry("b", {DriverMutation::put("k", "AB")}),
                           entry("c", {}, {{kSha, 7}})}),
            44u);
  EXPECT_EQ(store.current_serial().value(), 44u);

  auto txn = store.begin_read().value();
  auto mutations = txn.open_table(tables::kJournalMutations).value();
  auto blobs = txn.open_table(tables::kJournalBlobs).value();
  EXPECT_EQ(mutations->get(encode_u64(43)).value(),
            "[{\"operation\":\"put\",\"key\":\"k\",\"value\":[65,66]}]");
  EXPECT_FALSE(mutations->get(encode_u64(42)).value().has_value());
  EXPECT_FALSE(mutations->get(encode_u64(44)).value().has_value());
  EXPECT_EQ(blobs->get(encode_u64(44)).value(), "[{\"sha256\":\"" + kSha + "\",\"size\":7}]");
  EXPECT_FALSE(blobs->get(encode_u64(43)).value().has_value());
}

TEST(JournalAppend, AbandonedAppendLeavesNoTrace) {
  TempDir dir;
  auto store = MetaStore::open(dir.db()).value();
  {
    auto txn = store.begin_write().value();
    ASSERT_EQ(append_journal_entry(txn, {entry("x", {DriverMutation::remove("k")})}).value(), 1u);
  }
  EXPECT_EQ(store.current_serial().value(), 0u);
  EXPECT_TRUE(store.read_change_page(0, 10).value().entries.empty());
}

TEST(JournalAppend, SerialNeverWraps) {
  TempDir dir;
  auto store = MetaStore::open(dir.db()).value();
  set_serial(store, UINT64_MAX - 1);
  EXPECT_EQ(append(store, {entry("last")}), UINT64_MAX);
  auto txn = store.begin_write().value();
  auto refused = append_journal_entry(txn, {entry("past the end")});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), MetaErrorKind::Storage);
  txn.abort();
  EXPECT_EQ(store.current_serial().value(), UINT64_MAX);
}

TEST(ChangePages, PageAfterCursorWithCurrentSerial) {
  TempDir dir;
  auto store = MetaStore::open(dir.db()).value();
  auto page = store.read_change_page(0, 10).value();
  EXPECT_EQ(page.current_serial, 0u);
  EXPECT_TRUE(page.entries.empty());
  append(store, {entry("r1", {DriverMutation::put("a", "1")}), entry("r2"),
                 entry("r3", {DriverMutation::remove("a")}, {{kSha, 9}})});
  struct Case {
    std::uint64_t after;
    std::size_t limit;
    std::vector<std::uint64_t> serials;
  } cases[] = {{0, 10, {1, 2, 3}}, {1, 1, {2}}, {3, 10, {}}, {99, 10, {}}, {0, 0, {}}};
  for (const auto& c : cases) {
    auto p = store.read_change_page(c.after, c.limit).value();
    EXPECT_EQ(p.current_serial, 3u);
    std::vector<std::uint64_t> got;
    for (const auto& e : p.entries) got.push_back(e.serial);
    EXPECT_EQ(got, c.serials) << c.after << "/" << c.limit;
  }
  auto full = store.read_change_page(0, 10).value();
  EXPECT_EQ(full.entries[0].record, "r1");
  EXPECT_EQ(full.entries[0].mutations, (std::vector{DriverMutation::put("a", "1")}));
  EXPECT_TRUE(full.entries[1].mutations.empty());
  EXPECT_TRUE(full.entries[1].blobs.empty());
  EXPECT_EQ(full.entries[2].blobs, (std::vector<DriverBlobReference>{{kSha, 9}}));
}

TEST(ChangePages, DamagedBlobListFailsTheWholePage) {
  TempDir dir;
  auto store = MetaStore::open(dir.db()).value();
  append(store, {entry("r1"), entry("r2")});
  {
    auto txn = store.begin_write().value();
    ASSERT_TRUE(txn.open_write_table(tables::kJournalBlobs)->insert(encode_u64(2), "[{\"sha256\":"));
    ASSERT_TRUE(txn.commit());
  }
  auto page = store.read_change_page(0, 10);
  ASSERT_FALSE(page.has_value());
  EXPECT_EQ(page.error().kind(), MetaErrorKind::Decode);
  EXPECT_NE(page.error().text().find(" at line 1 column "), std::string::npos) << page.error().text();
}

TEST(JournalRetention, PassesRemoveBelowTheFloorInBatches) {
  TempDir dir;
  auto store = MetaStore::open(dir.db()).value();
  EXPECT_EQ(store.prune_journal_below_floor().value(), 0u);  // no journal yet
  std::vector<JournalAppend> entries;
  for (int i = 1; i <= 700; ++i) {
    entries.push_back(entry("r", {DriverMutation::put("k", "v")}, {{kSha, static_cast<std::uint64_t>(i)}}));
  }
  append(store, entries);
  EXPECT_EQ(store.prune_journal_below_floor().value(), 0u) << "floor 1 keeps everything";
  set_floor(store, 601);
  std::vector<std::size_t> passes;
  for (int i = 0; i < 4; ++i) passes.push_back(store.prune_journal_below_floor().value());
  EXPECT_EQ(passes, (std::vector<std::size_t>{256, 256, 88, 0}));
  auto page = store.read_change_page(0, 1000).value();
  ASSERT_EQ(page.entries.size(), 100u);
  EXPECT_EQ(page.entries.front().serial, 601u) << "the entry at the floor stays";
  EXPECT_EQ(page.current_serial, 700u) << "retention never lowers the serial";
  auto txn = store.begin_read().value();
  for (const auto& def : {tables::kJournalMutations, tables::kJournalBlobs}) {
    std::size_t rows = 0;
    ASSERT_TRUE(txn.open_table(def).value()->range(std::nullopt, std::nullopt, false, [&](auto, auto) {
      ++rows;
      return true;
    }));
    EXPECT_EQ(rows, 100u) << def.name;
  }
}

DigestRevocation revocation(std::optional<DigestRevocation::Lifted> lifted = std::nullopt) {
  return DigestRevocation{kSha, "malware", "usr_1", 1700000000, std::move(lifted), 1};
}

TEST(ServerMutations, StoreAndLiftJournalTwoEntriesWithoutLists) {
  TempDir dir;
  auto store = MetaStore::open(dir.db()).value();
  for (auto r : {revocation(), revocation(DigestRevocation::Lifted{"usr_2", 1700000100})}) {
    auto txn = store.begin_write().value();
    ASSERT_TRUE(append_server_mutation_to_journal(txn, r));
    ASSERT_TRUE(txn.commit());
  }
  auto page = store.read_change_page(0, 10).value();
  ASSERT_EQ(page.entries.size(), 2u);
  EXPECT_EQ(page.entries[0].record,
            "{\"server-op\":\"digest-revocation\",\"record\":{\"digest\":{\"sha256\":\"" + kSha +
                "\"},\"reason\":\"malware\",\"created_by\":\"usr_1\",\"created_at_unix\":1700000000,"
                "\"state\":{\"status\":\"active\"},\"revision\":1}}");
  EXPECT_NE(page.entries[1].record.find("\"state\":{\"status\":\"lifted\",\"lifted_by\":\"usr_2\","
                                        "\"lifted_at_unix\":1700000100}"),
            std::string::npos);
  for (const auto& e : page.entries) {
    EXPECT_TRUE(e.mutations.empty());
    EXPECT_TRUE(e.blobs.empty());
  }
}

TEST(ServerMutations, DeserializeTellsFamiliesApart) {
  struct Case {
    std::string bytes;
    enum { None, Some, Error } expect;
  } cases[] = {
      {"{\"pypi-op\":\"journal-entry\"}", Case::None},
      {"not json", Case::None},
      {"[1,2]", Case::None},
      {"{\"server-op\":\"digest-revocation\"} trailing", Case::None},
      {"{\"server-op\":\"quota\",\"record\":{}}", Case::Error},
      {"{\"server-op\":\"digest-revocation\"}", Case::Error},
      {"{\"record\":" + revocation().to_json() + ",\"server-op\":\"digest-revocation\"}\n", Case::Some},
  };
  for (const auto& c : cases) {
    auto r = ServerMutation::deserialize(c.bytes);
    switch (c.expect) {
      case Case::None: EXPECT_TRUE(r.has_value() && !r->has_value()) << c.bytes; break;
      case Case::Error:
        ASSERT_FALSE(r.has_value()) << c.bytes;
        EXPECT_EQ(r.error().kind(), MetaErrorKind::Decode);
        break;
      case Case::Some:
        ASSERT_TRUE(r.has_value() && r->has_value()) << c.bytes;
        EXPECT_EQ((*r)->record, revocation());
        break;
    }
  }
}

TEST(JournalReplay, AppliesTheRangeInOrder) {
  TempDir dir;
  auto store = MetaStore::open(dir.db()).value();
  ReplayImage empty_store_image;
  ASSERT_TRUE(replay_journal(store, empty_store_image, 0, 100));  // no journal table yet
  EXPECT_TRUE(empty_store_image.rows.empty());

  append(store, {entry("{\"pypi-op\":\"journal-entry\"}", {DriverMutation::put("k", "1"), DriverMutation::put("j", "2")},
                       {{kSha, 5}})});
  append(store, {entry("{\"oci-op\":\"publish-manifest\"}", {}, {{kSha, 5}, {std::string(64, 'd'), 1}})});
  append(store, {entry("{\"oci-op\":\"trash-tag\"}", {DriverMutation::remove("k")})});
  for (auto r : {revocation(), revocation(DigestRevocation::Lifted{"usr_2", 5})}) {
    auto txn = store.begin_write().value();
    ASSERT_TRUE(append_server_mutation_to_journal(txn, r));
    ASSERT_TRUE(txn.commit());
  }

  ReplayImage none;
  ASSERT_TRUE(replay_journal(store, none, 3, 3));
  EXPECT_TRUE(none.rows.empty() && none.blobs.empty());

  ReplayImage image;
  ASSERT_TRUE(replay_journal(store, image, 0, 3));
  EXPECT_EQ(image.rows, (std::map<std::string, std::string>{{"j", "2"}}));
  EXPECT_EQ(image.blobs.size(), 2u);
  EXPECT_TRUE(image.revocations.empty());
  ASSERT_TRUE(replay_journal(store, image, 3, 5));
  ASSERT_EQ(image.revocations.size(), 1u);
  EXPECT_TRUE(image.revocations.at("sha256:" + kSha).lifted.has_value());
}

TEST(JournalReplay, MalformedMutationListStopsTheReplay) {
  TempDir dir;
  auto store = MetaStore::open(dir.db()).value();
  append(store, {entry("r", {DriverMutation::put("k", "1")})});
  {
    auto txn = store.begin_write().value();
    ASSERT_TRUE(txn.open_write_table(tables::kJournalMutations)->insert(encode_u64(1), "{\"operation\":\"put\"}"));
    ASSERT_TRUE(txn.commit());
  }
  ReplayImage image;
  auto r = replay_journal(store, image, 0, 1);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), MetaErrorKind::Decode);
}

}  // namespace
}  // namespace didiz::storage::meta
