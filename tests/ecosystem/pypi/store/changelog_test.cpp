#include "ecosystem/pypi/store/changelog.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "storage/meta/key_encoding.hpp"
#include "storage/meta/records/fixture.hpp"
#include "storage/meta/tables.hpp"
#include "storage/meta/temp_dir.hpp"

namespace didiz::pypi {
namespace {

using storage::meta::JournalAppend;
using storage::meta::MetaStore;
using storage::meta::test_support::open_store;
using storage::meta::test_support::TempDir;
namespace tables = storage::meta::tables;

// Appends the records as journal entries (one serial each) and sets the floor.
void journal(const MetaStore& store, const std::vector<std::string>& records, std::optional<std::uint64_t> floor) {
  auto txn = store.begin_write();
  ASSERT_TRUE(txn.has_value());
  std::vector<JournalAppend> entries;
  for (const auto& r : records) entries.push_back({r, {}, {}});
  ASSERT_TRUE(storage::meta::append_journal_entry(*txn, entries).has_value());
  if (floor) {
    auto table = txn->open_write_table(tables::kJournalRetention);
    ASSERT_TRUE(table.has_value());
    ASSERT_TRUE(table->insert("floor", storage::meta::encode_u64(*floor)).has_value());
  }
  ASSERT_TRUE(txn->commit().has_value());
}

std::string entry(std::string_view project) {
  return write_journal_entry("add-file", project, "1.0", "p-1.0.tar.gz", std::nullopt, 7);
}

TEST(ChangelogReader, SerialsComeFromTheJournalAndOtherRecordsAreSkipped) {
  TempDir dir;
  auto store = open_store(dir);
  auto empty = read_changelog_since(store, 5);
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->entries.empty());
  EXPECT_EQ(empty->current_serial, 0u);
  journal(store, {entry("a"), R"({"oci-op":"x"})", entry("b"), R"({"server-op":{}})"}, std::nullopt);
  auto page = read_changelog_since(store, 0);
  ASSERT_TRUE(page.has_value()) << page.error().message();
  EXPECT_EQ(page->current_serial, 4u);
  ASSERT_EQ(page->entries.size(), 2u);
  EXPECT_EQ(page->entries[0].serial, 1u);
  EXPECT_EQ(page->entries[0].project, "a");
  EXPECT_EQ(page->entries[1].serial, 3u);
  EXPECT_TRUE(check_changelog_page(page->entries, 0, page->current_serial).has_value());
  EXPECT_TRUE(read_changelog_since(store, 4)->entries.empty());
  EXPECT_TRUE(read_changelog_since(store, 99)->entries.empty());
}

TEST(ChangelogReader, RetentionFloorRefusesExpiredCursors) {
  TempDir dir;
  auto store = open_store(dir);
  std::vector<std::string> records(12, entry("a"));
  journal(store, records, 10);
  auto kept = read_changelog_since(store, 9);
  ASSERT_TRUE(kept.has_value()) << kept.error().message();
  EXPECT_GE(kept->entries.front().serial, 10u);
  auto expired = read_changelog_since(store, 8);
  ASSERT_FALSE(expired.has_value());
  EXPECT_EQ(expired.error().message(), "journal records after cursor 8 are no longer retained");
}

TEST(ChangelogReader, WithoutAFloorTheFirstSerialIsTheFloor) {
  TempDir dir;
  auto store = open_store(dir);
  journal(store, {entry("a"), entry("b"), entry("c"), entry("d"), entry("e"), entry("f")}, std::nullopt);
  {
    // Entries 1 to 4 pruned away by hand: the journal starts at 5.
    auto txn = store.begin_write();
    auto table = txn->open_write_table(tables::kJournal);
    for (std::uint64_t s = 1; s <= 4; ++s) ASSERT_TRUE(table->remove(storage::meta::encode_u64(s)).has_value());
    ASSERT_TRUE(txn->commit().has_value());
  }
  {
    // A fresh store records floor 1; without any recorded floor the first serial decides.
    auto txn = store.begin_write();
    auto retention = txn->open_write_table(tables::kJournalRetention);
    ASSERT_TRUE(*retention->remove("floor"));
    ASSERT_TRUE(txn->commit().has_value());
  }
  EXPECT_EQ(read_changelog_since(store, 3).error().message(), "journal records after cursor 3 are no longer retained");
  EXPECT_EQ(read_changelog_since(store, 4)->entries.size(), 2u);
}

TEST(ChangelogReader, UndecodableRecordsFailUnlessTheCursorExpired) {
  TempDir dir;
  auto store = open_store(dir);
  journal(store, {entry("a"), "not json", entry("b")}, std::nullopt);
  auto r = read_changelog_since(store, 0);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(std::holds_alternative<storage::meta::MetaError>(r.error().cause));
  TempDir dir2;
  auto store2 = open_store(dir2);
  journal(store2, {"[1]"}, std::nullopt);
  EXPECT_FALSE(read_changelog_since(store2, 0).has_value());
  journal(store2, {"not json"}, 10);
  EXPECT_EQ(read_changelog_since(store2, 0).error().message(), "journal records after cursor 0 are no longer retained");
}

TEST(ChangelogReader, PageLimitReturnsTheLowestSerials) {
  TempDir dir;
  auto store = open_store(dir);
  std::vector<std::string> records(kChangelogPageLimit + 1, entry("a"));
  journal(store, records, std::nullopt);
  auto page = read_changelog_since(store, 0);
  ASSERT_TRUE(page.has_value());
  ASSERT_EQ(page->entries.size(), kChangelogPageLimit);
  EXPECT_EQ(page->entries.front().serial, 1u);
  EXPECT_EQ(page->entries.back().serial, kChangelogPageLimit);
  EXPECT_EQ(read_changelog_since(store, kChangelogPageLimit)->entries.size(), 1u);
}

TEST(ChangelogReader, PageChecks) {
  auto at = [](std::uint64_t serial) {
    JournalEntry e;
    e.serial = serial;
    return e;
  };
  EXPECT_EQ(check_changelog_page({at(3)}, 3, 9).error().message(), "changelog serial 3 is not after cursor 3");
  EXPECT_EQ(check_changelog_page({at(4), at(4)}, 3, 9).error().message(), "changelog serial 4 does not follow 4");
  EXPECT_EQ(check_changelog_page({at(10)}, 3, 9).error().message(), "changelog serial 10 exceeds snapshot 9");
  std::vector<JournalEntry> many(kChangelogPageLimit + 1, at(5));
  EXPECT_EQ(check_changelog_page(many, 3, 9).error().message(), "changelog page has 50001 entries; limit is 50000");
}

}  // namespace
}  // namespace didiz::pypi
