#include "storage/meta/store.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>
#include <functional>

#include "storage/meta/key_encoding.hpp"
#include "storage/meta/tables.hpp"
#include "storage/meta/temp_dir.hpp"

namespace didiz::storage::meta {
namespace {

using test_support::TempDir;

MetaStore open_or_die(const std::filesystem::path& p) {
  auto s = MetaStore::open(p);
  EXPECT_TRUE(s.has_value()) << s.error().text();
  return std::move(*s);
}

std::vector<std::string> table_names(const MetaStore& store) {
  auto txn = store.begin_read();
  EXPECT_TRUE(txn.has_value());
  auto names = txn->list_tables();
  EXPECT_TRUE(names.has_value());
  return *names;
}

TEST(MetaStoreOpen, FreshStoreHasThePassTablesAndFloorOne) {
  TempDir dir;
  auto store = open_or_die(dir.db());
  auto names = table_names(store);
  EXPECT_EQ(names.size(), 41u);
  for (const char* absent : {"journal", "writer", "derived_view_frontier"}) {
    EXPECT_EQ(std::count(names.begin(), names.end(), absent), 0) << absent;
  }
  EXPECT_EQ(store.read_retention_floor().value(), 1u);
  EXPECT_EQ(store.current_serial().value(), 0u);
  EXPECT_EQ(store.debug_string(), "MetaStore { db: ReadWrite, .. }");
}

// Writes a manifest (and optionally a floor) into a store, then reopens it.
std::uint64_t floor_after_reopen(const TempDir& dir, std::uint64_t manifest_serial,
                                 std::optional<std::uint64_t> floor) {
  {
    auto store = open_or_die(dir.db());
    auto txn = store.begin_write().value();
    CheckpointManifest m;
    m.generation = 1;
    m.serial = manifest_serial;
    m.digest = std::string(64, 'a');
    EXPECT_TRUE(txn.open_write_table(tables::kCheckpointMeta)->insert("manifest", m.to_json()));
    auto retention = txn.open_write_table(tables::kJournalRetention).value();
    if (floor) {
      EXPECT_TRUE(retention.insert("floor", encode_u64(*floor)));
    } else {
      EXPECT_TRUE(retention.remove("floor"));
    }
    EXPECT_TRUE(txn.commit());
  }
  return open_or_die(dir.db()).read_retention_floor().value();
}

TEST(MetaStoreOpen, InitialFloorFollowsTheStoredManifest) {
  struct Case {
    std::uint64_t serial;
    std::optional<std::uint64_t> floor;
    std::uint64_t expected;
  } cases[] = {
      {500, std::nullopt, 501},
      {UINT64_MAX, std::nullopt, UINT64_MAX},  // saturates instead of wrapping to 0
      {500, 7, 7},                             // an existing floor is kept
  };
  for (const auto& c : cases) {
    TempDir dir;
    EXPECT_EQ(floor_after_reopen(dir, c.serial, c.floor), c.expected) << c.serial;
  }
}

TEST(MetaStoreOpen, UnreadableManifestFailsAndLeavesTheFileAlone) {
  TempDir dir;
  {
    auto store = open_or_die(dir.db());
    auto txn = store.begin_write().value();
    ASSERT_TRUE(txn.open_write_table(tables::kCheckpointMeta)->insert("manifest", "{not json"));
    ASSERT_TRUE(txn.open_write_table(tables::kJournalRetention)->remove("floor"));
    ASSERT_TRUE(txn.commit());
  }
  auto again = MetaStore::open(dir.db());
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().kind(), MetaErrorKind::Decode);
  auto ro = MetaStore::open_read_only(dir.db()).value();
  auto txn = ro.begin_read().value();
  auto retention = txn.open_table(tables::kJournalRetention).value();
  EXPECT_FALSE(retention->get("floor").value().has_value()) << "the failed pass must not write a floor";
}

TEST(MetaStoreOpen, MissingFileIsAnErrorForExistingAndReadOnlyOpens) {
  TempDir dir;
  for (auto open : {&MetaStore::open_existing, &MetaStore::open_read_only}) {
    auto r = open(dir.db());
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), MetaErrorKind::Database);
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << "a failed open must create no file";
}

TEST(MetaStoreOpen, NotADatabaseFails) {
  TempDir dir;
  std::ofstream(dir.db()) << "this is not a database file, just some text that is long enough";
  auto r = MetaStore::open(dir.db());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), MetaErrorKind::Database);
}

TEST(MetaStoreOpen, SecondWritableOpenFailsUntilEveryCopyIsGone) {
  TempDir dir;
  auto first = open_or_die(dir.db());
  auto copy = first;
  for (auto open : {&MetaStore::open, &MetaStore::open_existing, &MetaStore::open_read_only}) {
    auto second = open(dir.db());
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error().kind(), MetaErrorKind::Database);
    EXPECT_TRUE(second.error().is_locked());
  }
  first = std::move(copy);  // one copy still holds the database
  EXPECT_FALSE(MetaStore::open(dir.db()).has_value());
  { auto drop = std::move(first); }
  EXPECT_TRUE(MetaStore::open(dir.db()).has_value());
}

TEST(MetaStoreOpen, TableKindMismatchFails) {
  TempDir dir;
  auto store = open_or_die(dir.db());
  auto txn = store.begin_write().value();
  auto wrong = txn.open_write_table(TableDef{"serial", Kind::Text, Kind::Bytes});
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error().kind(), MetaErrorKind::Table);
  auto rtxn = store.begin_read().value();
  auto wrong_read = rtxn.open_table(TableDef{"driver_kv", Kind::U64, Kind::Bytes});
  ASSERT_FALSE(wrong_read.has_value());
  EXPECT_EQ(wrong_read.error().kind(), MetaErrorKind::Table);
}

TEST(MetaStoreTransactions, AbandonedWriteLeavesNothingAndReadersKeepTheirSnapshot) {
  TempDir dir;
  auto store = open_or_die(dir.db());
  ASSERT_TRUE(store.put_driver_record("k", "old"));
  auto before = store.begin_read().value();  // snapshot taken here
  {
    auto txn = store.begin_write().value();
    ASSERT_TRUE(txn.open_write_table(tables::kDriverKv)->insert("k", "abandoned"));
    ASSERT_TRUE(txn.open_write_table(tables::kWriter));  // a table created, then abandoned
  }
  ASSERT_TRUE(store.put_driver_record("k", "new"));
  EXPECT_EQ(before.open_table(tables::kDriverKv).value()->get("k").value(), "old");
  EXPECT_EQ(store.read_driver_record("k").value(), "new");
  EXPECT_FALSE(store.read_writer_identity().value().has_value());
  auto names = table_names(store);
  EXPECT_EQ(std::count(names.begin(), names.end(), "writer"), 0);
}

// Every writing operation, run against a handle.
struct WriteOp {
  const char* name;
  std::function<bool(const MetaStore&)> run;  // true when it was refused as read-only
};

bool refused(const MetaError& e) {
  return e.is_read_only_refusal() && e.kind() == MetaErrorKind::Transaction &&
         e.text() == "I/O error: metadata store is read-only";
}

TEST(MetaStoreReadOnly, EveryWriteIsRefusedAndReadsAnswer) {
  TempDir dir;
  {
    auto store = open_or_die(dir.db());
    ASSERT_TRUE(store.put_driver_record(std::string_view("pypi\0p\0a", 8), "v"));
    ASSERT_TRUE(store.claim_writer("a"));
    ASSERT_TRUE(store.advance_derived_view_frontier("blob", 42));
  }
  auto bytes_before = std::filesystem::file_size(dir.db());
  auto ro = MetaStore::open_read_only(dir.db()).value();
  EXPECT_TRUE(ro.read_only());
  std::vector<WriteOp> ops = {
      {"put", [](const MetaStore& s) { return refused(s.put_driver_record("k", "v").error()); }},
      {"delete", [](const MetaStore& s) { return refused(s.delete_driver_record("k").error()); }},
      {"batch", [](const MetaStore& s) { return refused(s.apply_driver_batch({{{"k", "v"}}, {}}).error()); }},
      {"claim",
       [](const MetaStore& s) {
         auto e = s.claim_writer("a").error();
         return e.kind() == WriterClaimErrorKind::Store && refused(*e.store_error());
       }},
      {"replace",
       [](const MetaStore& s) {
         auto e = s.replace_writer("a", "b").error();
         return e.kind() == WriterClaimErrorKind::Store && refused(*e.store_error());
       }},
      {"frontier", [](const MetaStore& s) { return refused(s.advance_derived_view_frontier("search", 1).error()); }},
      {"prune", [](const MetaStore& s) { return refused(s.prune_journal_below_floor().error()); }},
      {"begin_write", [](const MetaStore& s) { return refused(s.begin_write().error()); }},
  };
  for (const auto& op : ops) EXPECT_TRUE(op.run(ro)) << op.name;
  EXPECT_EQ(ro.read_driver_record(std::string_view("pypi\0p\0a", 8)).value(), "v");
  EXPECT_EQ(ro.read_writer_identity().value(), "a");
  EXPECT_EQ(ro.read_derived_view_frontier().value(), 42u);
  EXPECT_EQ(ro.read_change_page(0, 10).value().entries.size(), 0u);
  EXPECT_EQ(ro.debug_string(), "MetaStore { db: ReadOnly, .. }");
  EXPECT_EQ(std::filesystem::file_size(dir.db()), bytes_before);
}

TEST(DriverRows, ScanByPrefixStopsAtTheFamilyAndHonoursTheLimit) {
  TempDir dir;
  auto store = open_or_die(dir.db());
  using namespace std::string_literals;
  std::vector<std::string> keys = {"oci\0m\0a"s, "oci\0m\0b"s, "oci\0mm\0a"s, "oci\0mt\0a"s, "oci\0l\0z"s, "pypi\0m\0a"s};
  DriverBatch batch;
  for (const auto& k : keys) batch.puts.emplace_back(k, "v");
  ASSERT_TRUE(store.apply_driver_batch(batch));
  EXPECT_EQ(store.scan_driver_records("oci\0m\0"s, SIZE_MAX).value(),
            (std::vector<std::string>{"oci\0m\0a"s, "oci\0m\0b"s}));
  EXPECT_EQ(store.scan_driver_records("oci\0m\0"s, 1).value(), (std::vector<std::string>{"oci\0m\0a"s}));
  EXPECT_TRUE(store.scan_driver_records("oci", 0).value().empty());
  EXPECT_EQ(store.scan_driver_records("", SIZE_MAX).value().size(), keys.size());
}

TEST(DriverRows, ReferenceRevisionRisesOncePerChange) {
  TempDir dir;
  auto store = open_or_die(dir.db());
  auto rev = [&] { return store.read_reference_revision().value(); };
  EXPECT_EQ(rev(), 0u);
  ASSERT_TRUE(store.put_driver_record("k", "v"));
  ASSERT_TRUE(store.put_driver_record("k", "v"));  // same value still counts
  EXPECT_EQ(rev(), 2u);
  EXPECT_FALSE(store.delete_driver_record("missing").value());
  EXPECT_EQ(rev(), 2u);
  EXPECT_TRUE(store.delete_driver_record("k").value());
  EXPECT_EQ(rev(), 3u);
  ASSERT_TRUE(store.apply_driver_batch({}));
  EXPECT_EQ(rev(), 3u);
  ASSERT_TRUE(store.apply_driver_batch({{{"x", "1"}}, {"x", "absent"}}));  // put and delete of x
  EXPECT_EQ(rev(), 4u);
  EXPECT_FALSE(store.read_driver_record("x").value().has_value());
}

TEST(DriverRows, ValuesKeepEveryByte) {
  TempDir dir;
  auto store = open_or_die(dir.db());
  std::string value("\0\x01\xff\0", 4);
  ASSERT_TRUE(store.put_driver_record("bin", value));
  ASSERT_TRUE(store.put_driver_record("empty", ""));
  EXPECT_EQ(store.read_driver_record("bin").value(), value);
  EXPECT_EQ(store.read_driver_record("empty").value(), "");
  EXPECT_FALSE(store.read_driver_record("none").value().has_value());
}

TEST(WriterClaim, ClaimIsStickyAndComparedExactly) {
  TempDir dir;
  auto store = open_or_die(dir.db());
  EXPECT_FALSE(store.read_writer_identity().value().has_value());
  ASSERT_TRUE(store.claim_writer("node-a"));
  ASSERT_TRUE(store.claim_writer("node-a"));
  for (const char* other : {"node-b", "Node-A", " node-a"}) {
    auto e = store.claim_writer(other);
    ASSERT_FALSE(e.has_value()) << other;
    EXPECT_EQ(e.error().kind(), WriterClaimErrorKind::Claimed);
  }
  EXPECT_EQ(store.claim_writer("node-b").error().text(),
            "metadata store is claimed by writer \"node-a\"; refusing \"node-b\"");
  EXPECT_EQ(store.claim_writer("").error().text(), "writer identity cannot be empty");
  EXPECT_EQ(store.read_writer_identity().value(), "node-a");
}

TEST(WriterClaim, EmptyIdentityIsRefusedFirstEvenReadOnly) {
  TempDir dir;
  { open_or_die(dir.db()); }
  auto ro = MetaStore::open_read_only(dir.db()).value();
  EXPECT_EQ(ro.claim_writer("").error().kind(), WriterClaimErrorKind::Empty);
  EXPECT_FALSE(ro.read_writer_identity().value().has_value());
}

TEST(WriterClaim, ReplaceRequiresTheExpectedActiveWriter) {
  TempDir dir;
  auto store = open_or_die(dir.db());
  EXPECT_EQ(store.replace_writer("a", "b").error().text(), "metadata store writer is None; expected \"a\"");
  ASSERT_TRUE(store.claim_writer("c"));
  EXPECT_EQ(store.replace_writer("a", "b").error().text(),
            "metadata store writer is Some(\"c\"); expected \"a\"");
  EXPECT_EQ(store.replace_writer("c", "").error().kind(), WriterClaimErrorKind::Empty);
  ASSERT_TRUE(store.replace_writer("c", "c"));
  ASSERT_TRUE(store.replace_writer("c", "b"));
  EXPECT_EQ(store.read_writer_identity().value(), "b");
  EXPECT_EQ(store.claim_writer("c").error().kind(), WriterClaimErrorKind::Claimed);
}

TEST(DerivedViewFrontier, NeverMovesBack) {
  TempDir dir;
  auto store = open_or_die(dir.db());
  EXPECT_FALSE(store.read_derived_view_frontier().value().has_value());
  EXPECT_EQ(store.advance_derived_view_frontier("search", 10).value(), 10u);
  EXPECT_EQ(store.advance_derived_view_frontier("search", 7).value(), 10u);
  EXPECT_EQ(store.advance_derived_view_frontier("search", 10).value(), 10u);
  EXPECT_EQ(store.advance_derived_view_frontier("blob", 0).value(), 0u);
  EXPECT_FALSE(store.read_derived_view_frontier().value().has_value()) << "only \"blob\" is reported, 0 not stored";
  EXPECT_EQ(store.advance_derived_view_frontier("blob", 42).value(), 42u);
  EXPECT_EQ(store.read_derived_view_frontier().value(), 42u);
}

TEST(MetaStoreFiles, CheckpointMakesTheFileAloneACompleteCopy) {
  TempDir dir;
  auto store = open_or_die(dir.db());
  ASSERT_TRUE(store.put_driver_record("k", "v"));
  ASSERT_TRUE(store.checkpoint_wal());
  std::filesystem::create_directory(dir.path() / "copy");
  std::filesystem::copy_file(dir.db(), dir.path() / "copy" / "didiz.db");
  ASSERT_TRUE(store.backup_to(dir.path() / "backup.db"));
  for (auto p : {dir.path() / "copy" / "didiz.db", dir.path() / "backup.db"}) {
    auto copy = MetaStore::open_read_only(p);
    ASSERT_TRUE(copy.has_value()) << copy.error().text();
    EXPECT_EQ(copy->read_driver_record("k").value(), "v") << p;
  }
}

// Writers of many threads run one after another: every change raises the revision
// by exactly one, and readers beside them never see it go back.
TEST(MetaStoreConcurrency, WritersQueueAndReadersSeeMonotonicSnapshots) {
  TempDir dir;
  auto store = MetaStore::open(dir.db()).value();
  constexpr int kWriters = 4, kPuts = 40;
  std::atomic<bool> done{false};
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w) {
    threads.emplace_back([&, w] {
      for (int i = 0; i < kPuts; ++i) {
        DriverBatch batch;
        batch.puts.emplace_back("w" + std::to_string(w) + "/" + std::to_string(i), "v");
        if (!(i % 2 ? store.apply_driver_batch(batch) : store.put_driver_record(batch.puts[0].first, "v"))) {
          ++failures;
        }
      }
    });
  }
  std::thread reader([&] {
    std::uint64_t last = 0;
    while (!done) {
      auto rev = store.read_reference_revision();
      if (!rev || *rev < last) ++failures;
      if (rev) last = *rev;
    }
  });
  for (auto& t : threads) t.join();
  done = true;
  reader.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(store.read_reference_revision().value(), static_cast<std::uint64_t>(kWriters * kPuts));
  EXPECT_EQ(store.scan_driver_records("w", SIZE_MAX).value().size(), static_cast<std::size_t>(kWriters * kPuts));
}

// Tables deleted and created again, with other kinds, are seen as they now are by
// later transactions of the same handle, and not by an older snapshot.
TEST(MetaStoreTables, DeleteAndRecreateWithOtherKinds) {
  TempDir dir;
  auto store = MetaStore::open(dir.db()).value();
  const TableDef as_text{"scratch", Kind::Text, Kind::Bytes};
  const TableDef as_u64{"scratch", Kind::U64, Kind::Bytes};
  {
    auto txn = store.begin_write().value();
    ASSERT_TRUE(txn.open_write_table(as_text)->insert("k", "v"));
    ASSERT_TRUE(txn.commit());
  }
  auto old_snapshot = store.begin_read().value();
  ASSERT_TRUE(old_snapshot.open_table(as_text).value().has_value());
  {
    auto txn = store.begin_write().value();
    EXPECT_TRUE(txn.delete_table("scratch").value());
    EXPECT_FALSE(txn.delete_table("scratch").value()) << "already gone in this transaction";
    ASSERT_TRUE(txn.open_write_table(as_u64)->insert(encode_u64(1), "w"));  // created anew
    ASSERT_TRUE(txn.commit());
  }
  auto now = store.begin_read().value();
  EXPECT_EQ(now.open_table(as_text).error().kind(), MetaErrorKind::Table);
  EXPECT_EQ(now.open_table(as_u64).value()->get(encode_u64(1)).value(), "w");
  EXPECT_EQ(old_snapshot.open_table(as_text).value()->get("k").value(), "v") << "the old snapshot keeps its view";
  {
    auto txn = store.begin_write().value();
    EXPECT_TRUE(txn.delete_table("scratch").value());
    ASSERT_TRUE(txn.commit());
  }
  auto after = store.begin_read().value();
  EXPECT_FALSE(after.open_table(as_u64).value().has_value());
  auto write = store.begin_write().value();
  EXPECT_EQ(write.open_write_table(as_text)->get("k").value(), std::nullopt) << "created empty";
}

}  // namespace
}  // namespace didiz::storage::meta
