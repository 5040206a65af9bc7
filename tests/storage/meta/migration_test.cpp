#include "storage/meta/migration.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>

#include "storage/meta/schema.hpp"
#include "storage/meta/tables.hpp"
#include "storage/meta/temp_dir.hpp"
#include "storage/meta/user_name_schema.hpp"

namespace didiz::storage::meta {
namespace {

using test_support::TempDir;

// Converts by the row's value: "old" becomes "new" under the same key, "move:K"
// becomes "new" under key K, "fail" fails, "bad-utf8" becomes invalid UTF-8;
// anything else is current.
class FakeMigration : public EcosystemMigrations {
 public:
  FakeMigration(std::vector<MigrationTable> tables, std::vector<LegacyTable> legacy)
      : tables_(std::move(tables)), legacy_(std::move(legacy)) {}
  std::string migration_id() const override { return "fake-v1"; }
  std::vector<MigrationTable> migration_tables() const override { return tables_; }
  std::vector<LegacyTable> legacy_tables() const override { return legacy_; }
  MigrationOutcome migrate_record(MigrationTable, const MigrationRow& row) const override {
    ++calls[row.key];
    if (row.value == "old") return MigrationOutcome::replacement(row.key, "new");
    if (row.value.starts_with("move:")) return MigrationOutcome::replacement(row.value.substr(5), "new");
    if (row.value == "fail") return MigrationOutcome::failure("cannot read the old shape");
    if (row.value == "bad-utf8") return MigrationOutcome::replacement(row.key, "\xff\xfe");
    return MigrationOutcome::unchanged();
  }
  mutable std::map<std::string, int> calls;

 private:
  std::vector<MigrationTable> tables_;
  std::vector<LegacyTable> legacy_;
};

void put_rows(const MetaStore& store, const TableDef& def, const std::map<std::string, std::string>& rows) {
  auto txn = store.begin_write().value();
  auto table = txn.open_write_table(def).value();
  for (const auto& [k, v] : rows) ASSERT_TRUE(table.insert(k, v));
  ASSERT_TRUE(txn.commit());
}

std::map<std::string, std::string> rows_of(const MetaStore& store, const TableDef& def) {
  std::map<std::string, std::string> out;
  auto txn = store.begin_read().value();
  auto table = txn.open_table(def).value();
  if (!table) return out;
  EXPECT_TRUE(table->range(std::nullopt, std::nullopt, false, [&](std::string_view k, std::string_view v) {
    out.emplace(k, v);
    return true;
  }));
  return out;
}

bool has_table(const MetaStore& store, std::string_view name) {
  auto names = store.begin_read().value().list_tables().value();
  return std::find(names.begin(), names.end(), name) != names.end();
}

std::string key_of(int i) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "k%05d", i);
  return buf;
}

struct MigrationFixture : ::testing::Test {
  TempDir dir;
  MetaStore store = MetaStore::open(dir.db()).value();
  std::shared_ptr<FakeMigration> fake(std::vector<MigrationTable> t, std::vector<LegacyTable> l = {}) {
    return std::make_shared<FakeMigration>(std::move(t), std::move(l));
  }
};

TEST_F(MigrationFixture, EmptyTableCountsNothing) {
  auto m = fake({MigrationTable::QuotaUsage});
  EXPECT_EQ(migrate_metadata_tables(store, {m}).value(), (std::vector<MigrationStats>{{0, 0}}));
}

TEST_F(MigrationFixture, InPlaceRewriteRules) {
  put_rows(store, tables::kQuotaUsage,
           {{"a", "old"}, {"b", "move:z"}, {"c", "move:e"}, {"e", "kept"}, {"f", "current"}});
  auto m = fake({MigrationTable::QuotaUsage});
  auto stats = migrate_metadata_tables(store, {m}).value();
  EXPECT_EQ(stats, (std::vector<MigrationStats>{{5, 3}}));
  // "b" moved to "z", past the cursor, and was not converted a second time; "c"
  // wanted "e", which already existed and stays as it was.
  EXPECT_EQ(rows_of(store, tables::kQuotaUsage),
            (std::map<std::string, std::string>{{"a", "new"}, {"e", "kept"}, {"f", "current"}, {"z", "new"}}));
  EXPECT_EQ(m->calls.count("z"), 0u);
  EXPECT_EQ(check_metadata_tables(store, {m}).value()[0].rows_changed, 0u);
}

TEST_F(MigrationFixture, BatchesCommitOnTheirOwn) {
  std::map<std::string, std::string> rows;
  for (int i = 0; i < 600; ++i) rows[key_of(i)] = i == 599 ? "fail" : "old";
  put_rows(store, tables::kQuotaResource, rows);
  auto m = fake({MigrationTable::QuotaResource});
  auto r = migrate_metadata_tables(store, {m});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), MetadataMigrationErrorKind::Owner);
  EXPECT_EQ(r.error().text(),
            "metadata migration fake-v1 failed for QuotaResource record k00599: cannot read the old shape");
  auto after = rows_of(store, tables::kQuotaResource);
  EXPECT_EQ(after[key_of(511)], "new") << "the first two batches stay converted";
  EXPECT_EQ(after[key_of(512)], "old") << "the failing batch is discarded";
}

TEST_F(MigrationFixture, ExactlyOneFullBatch) {
  std::map<std::string, std::string> rows;
  for (int i = 0; i < 256; ++i) rows[key_of(i)] = "old";
  put_rows(store, tables::kAnalytics, rows);
  EXPECT_EQ(migrate_metadata_tables(store, {fake({MigrationTable::Analytics})}).value(),
            (std::vector<MigrationStats>{{256, 256}}));
}

TEST_F(MigrationFixture, TextTableRefusesInvalidUtf8) {
  put_rows(store, tables::kPolicyDecisionCurrent, {{"p", "bad-utf8"}});
  put_rows(store, tables::kPolicyDecision, {{"p", "bad-utf8"}});
  auto r = migrate_metadata_tables(store, {fake({MigrationTable::PolicyDecisionCurrent})});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(), "metadata migration fake-v1 produced non-UTF-8 text for PolicyDecisionCurrent record p");
  ASSERT_TRUE(migrate_metadata_tables(store, {fake({MigrationTable::PolicyDecisionHistory})}));
  EXPECT_EQ(rows_of(store, tables::kPolicyDecision).at("p"), "\xff\xfe");
}

TEST_F(MigrationFixture, LegacyTablesFoldIntoTheirTargets) {
  const TableDef gone{"quota_version", Kind::Text, Kind::Bytes};
  const TableDef stays{"quota_project", Kind::Text, Kind::Text};
  put_rows(store, gone, {{"g1", "old"}, {"g2", "move:g9"}});
  put_rows(store, stays, {{"p1", "old"}, {"p2", "current"}});
  put_rows(store, tables::kQuotaGroup, {{"g9", "existing"}});
  auto m = fake({}, {{"quota_version", MigrationTable::QuotaGroup, false},
                     {"quota_project", MigrationTable::QuotaResource, true},
                     {"never_created", MigrationTable::QuotaResource, false}});
  EXPECT_EQ(migrate_metadata_tables(store, {m}).value(), (std::vector<MigrationStats>{{4, 3}}));
  EXPECT_FALSE(has_table(store, "quota_version"));
  EXPECT_FALSE(has_table(store, "never_created"));
  EXPECT_EQ(rows_of(store, tables::kQuotaGroup),
            (std::map<std::string, std::string>{{"g1", "new"}, {"g9", "existing"}}));
  EXPECT_EQ(rows_of(store, stays), (std::map<std::string, std::string>{{"p2", "current"}}));
  EXPECT_EQ(rows_of(store, tables::kQuotaResource).at("p1"), "new");
  // The legacy table that keeps a current row is scanned again, and nothing changes.
  EXPECT_EQ(migrate_metadata_tables(store, {m}).value(), (std::vector<MigrationStats>{{1, 0}}));
}

TEST_F(MigrationFixture, LegacyEntryNamingItsTargetIsAnInPlaceRewrite) {
  put_rows(store, tables::kQuotaGroup, {{"a", "old"}});
  auto m = fake({}, {{"quota_group", MigrationTable::QuotaGroup, false}});
  EXPECT_EQ(migrate_metadata_tables(store, {m}).value(), (std::vector<MigrationStats>{{1, 1}}));
  EXPECT_TRUE(has_table(store, "quota_group"));
  EXPECT_EQ(rows_of(store, tables::kQuotaGroup).at("a"), "new");
}

TEST_F(MigrationFixture, ReadOnlyHandleRefusesMigrationButRunsTheDryRun) {
  put_rows(store, tables::kQuotaUsage, {{"a", "old"}});
  auto m = fake({MigrationTable::QuotaUsage});
  store = MetaStore::open(dir.path() / "other.db").value();  // releases the first file
  auto ro = MetaStore::open_read_only(dir.db()).value();
  auto r = migrate_metadata_tables(ro, {m});
  ASSERT_FALSE(r.has_value());
  ASSERT_TRUE(r.error().store_error().has_value());
  EXPECT_TRUE(r.error().store_error()->is_read_only_refusal());
  EXPECT_EQ(check_metadata_tables(ro, {m}).value(), (std::vector<MigrationStats>{{1, 1}}));
  EXPECT_EQ(pending_metadata_migrations(ro, {m}).value(), std::vector<std::string>{"fake-v1"});
}

// ---- schema probe and check ----

void drop_user_name_label(const std::filesystem::path& db) {
  auto store = MetaStore::open(db).value();
  auto txn = store.begin_write().value();
  ASSERT_TRUE(txn.open_write_table(tables::kServerUserNameSchema)->remove("canonical").value());
  ASSERT_TRUE(txn.commit());
}

std::string file_bytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(MetadataSchema, CheckAcceptsACurrentStoreAndRefusesPendingWork) {
  TempDir dir;
  { MetaStore::open(dir.db()).value(); }
  auto current = check_metadata_schema(dir.db(), {});
  ASSERT_TRUE(current.has_value()) << current.error().message();
  EXPECT_TRUE(current->read_only());
  current = std::unexpected(core::Error("released"));

  auto pending = std::make_shared<FakeMigration>(std::vector{MigrationTable::QuotaUsage}, std::vector<LegacyTable>{});
  {
    auto store = MetaStore::open(dir.db()).value();
    put_rows(store, tables::kQuotaUsage, {{"a", "old"}});
  }
  const std::string refusal = "metadata store " + dir.db().string() +
                              " requires a schema upgrade; open it with a writable didiz command before retrying";
  EXPECT_EQ(check_metadata_schema(dir.db(), {pending}).error().message(), refusal);
  drop_user_name_label(dir.db());
  EXPECT_EQ(check_metadata_schema(dir.db(), {}).error().message(), refusal);

  auto migrated = open_metadata_store_writable(dir.db(), {pending});
  ASSERT_TRUE(migrated.has_value()) << migrated.error().message();
  migrated = std::unexpected(core::Error("released"));
  EXPECT_TRUE(check_metadata_schema(dir.db(), {pending}).has_value());
}

TEST(MetadataSchema, MigrateOnReadOnlyStoreFailsUnderItsContext) {
  TempDir dir;
  { MetaStore::open(dir.db()).value(); }
  auto ro = MetaStore::open_read_only(dir.db()).value();
  auto r = migrate_metadata_schema(ro, {});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().chain(), (std::vector<std::string>{"migrate user names", "I/O error: metadata store is read-only"}));
}

TEST(MetadataSchema, ProbeMigratesOnlyTheCopy) {
  TempDir dir;
  {
    auto store = MetaStore::open(dir.db()).value();
    ASSERT_TRUE(store.put_driver_record("k", "v"));
  }
  drop_user_name_label(dir.db());
  const std::string before = file_bytes(dir.db());
  auto mtime = std::filesystem::last_write_time(dir.db());
  int fd = ::open(dir.db().c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  std::filesystem::path copy;
  {
    auto probe = probe_metadata_schema_copy(fd, dir.db(), {});
    ASSERT_TRUE(probe.has_value()) << probe.error().message();
    copy = probe->copy_path();
    EXPECT_FALSE(probe->store().read_only()) << "a migrated copy is writable";
    EXPECT_EQ(probe->store().read_driver_record("k").value(), "v");
    auto txn = probe->store().begin_read().value();
    EXPECT_FALSE(user_name_schema_needs_upgrade(txn).value());
  }
  ::close(fd);
  EXPECT_FALSE(std::filesystem::exists(copy));
  EXPECT_EQ(file_bytes(dir.db()), before);
  EXPECT_EQ(std::filesystem::last_write_time(dir.db()), mtime);
}

}  // namespace
}  // namespace didiz::storage::meta

namespace didiz::storage::meta {
namespace {

TEST(MetadataSchema, ProbeCopiesCommitsStillInTheLog) {
  TempDir dir;
  // The writer stays open, so its commits sit in the WAL and not yet in the
  // main file: a copy of the main file alone would miss them.
  auto store = MetaStore::open(dir.db()).value();
  ASSERT_TRUE(store.put_driver_record("pypi-k", "v").has_value());
  const std::string before = file_bytes(dir.db());
  int fd = ::open(dir.db().c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  {
    auto probe = probe_metadata_schema_copy(fd, dir.db(), {});
    ASSERT_TRUE(probe.has_value()) << probe.error().message();
    EXPECT_EQ(probe->store().read_driver_record("pypi-k").value(), "v");
  }
  EXPECT_EQ(file_bytes(dir.db()), before);

  // A handle on another file than the path names is refused.
  TempDir other;
  { MetaStore::open(other.db()).value(); }
  auto mismatched = probe_metadata_schema_copy(fd, other.db(), {});
  ASSERT_FALSE(mismatched.has_value());
  EXPECT_EQ(mismatched.error().message(), "copy metadata store for schema inspection");
  ::close(fd);
}

}  // namespace
}  // namespace didiz::storage::meta
