#include "storage/meta/migration.hpp"

#include <set>

#include "core/try.hpp"
#include "storage/meta/tables.hpp"

namespace didiz::storage::meta {

namespace {

using Stats = MigrationStats;
using MigError = MetadataMigrationError;
template <class T>
using MigResult = std::expected<T, MigError>;

struct Row {
  std::string key;
  std::string value;
};

bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (len == 0 || i + len > s.size()) return false;
    std::uint32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    for (std::size_t k = 1; k < len; ++k) {
      unsigned char cc = static_cast<unsigned char>(s[i + k]);
      if ((cc >> 6) != 0x2) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    i += len;
  }
  return true;
}

std::unexpected<MigError> store_error(MetaError e) { return std::unexpected(MigError::store(std::move(e))); }

// Up to one batch of rows with key > cursor, skipping `skipped`.
MetaResult<std::vector<Row>> read_migration_batch(const Table& table, const std::optional<std::string>& cursor,
                                                  const std::set<std::string>* skipped) {
  std::vector<Row> batch;
  std::optional<Table::Bound> lower;
  if (cursor) lower = Table::Bound{*cursor, false};
  DIDIZ_TRY_VOID(table.range(lower, std::nullopt, false, [&](std::string_view k, std::string_view v) {
    if (skipped && skipped->contains(std::string(k))) return true;
    batch.push_back({std::string(k), std::string(v)});
    return batch.size() < kMigrationBatch;
  }));
  return batch;
}

// One batch under way: its write transaction, the table and the rows read.
struct Batch {
  WriteTransaction txn;
  Table table;
  std::vector<Row> rows;
};

// Refuses on a read-only handle, then begins a write transaction and reads the
// next batch of `def` after the cursor.
MigResult<Batch> begin_batch(const MetaStore& store, const TableDef& def, const std::optional<std::string>& cursor,
                             const std::set<std::string>* skipped) {
  auto txn = store.begin_write();
  if (!txn) return store_error(txn.error());
  auto table = txn->open_write_table(def);
  if (!table) return store_error(table.error());
  auto rows = read_migration_batch(*table, cursor, skipped);
  if (!rows) return store_error(rows.error());
  return Batch{std::move(*txn), std::move(*table), std::move(*rows)};
}

// Converts one row; returns the replacement (when any) after checking its text.
MigResult<std::optional<MigrationOutcome>> convert(const EcosystemMigrations& m, MigrationTable target,
                                                   const Row& row) {
  MigrationOutcome out = m.migrate_record(target, MigrationRow{row.key, row.value});
  switch (out.kind) {
    case MigrationOutcome::Kind::Unchanged: return std::nullopt;
    case MigrationOutcome::Kind::Failure:
      return std::unexpected(
          MigError::owner(m.migration_id(), migration_table_label(target), row.key, std::move(out.value)));
    case MigrationOutcome::Kind::Replacement:
      if (target == MigrationTable::PolicyDecisionCurrent && !valid_utf8(out.value)) {
        return std::unexpected(MigError::invalid_text(m.migration_id(), migration_table_label(target), row.key));
      }
      return out;
  }
  return std::nullopt;
}

MigResult<void> migrate_table_in_place(const MetaStore& store, const EcosystemMigrations& m, MigrationTable target,
                                       const TableDef& def, Stats& stats) {
  std::optional<std::string> cursor;
  std::set<std::string> skipped;
  for (;;) {
    auto b = DIDIZ_TRY(begin_batch(store, def, cursor, &skipped));
    if (b.rows.empty()) return {};  // dropped without committing
    cursor = b.rows.back().key;
    std::vector<std::string> inserted;
    for (const Row& row : b.rows) {
      auto converted = DIDIZ_TRY(convert(m, target, row));
      if (!converted) continue;
      const MigrationOutcome& rep = *converted;
      if (rep.key == row.key) {
        if (auto r = b.table.insert(rep.key, rep.value); !r) return store_error(r.error());
      } else {
        auto existing = b.table.get(rep.key);
        if (!existing) return store_error(existing.error());
        if (!*existing) {
          if (auto r = b.table.insert(rep.key, rep.value); !r) return store_error(r.error());
          inserted.push_back(rep.key);
        }
        if (auto r = b.table.remove(row.key); !r) return store_error(r.error());
      }
      ++stats.rows_changed;
    }
    if (auto r = b.txn.commit(); !r) return store_error(r.error());
    // A row inserted under a key past the cursor is already current; it must not be
    // converted a second time in this run.
    skipped.insert(inserted.begin(), inserted.end());
    stats.rows_scanned += b.rows.size();
  }
}

MigResult<void> fold_legacy_table(const MetaStore& store, const EcosystemMigrations& m, const LegacyTable& legacy,
                                  Stats& stats) {
  const TableDef source{legacy.name, Kind::Text, legacy.text ? Kind::Text : Kind::Bytes};
  const TableDef& target_def = migration_table_def(legacy.table);
  std::optional<std::string> cursor;
  for (;;) {
    auto b = DIDIZ_TRY(begin_batch(store, source, cursor, nullptr));
    if (b.rows.empty()) {
      auto empty = b.table.is_empty();
      if (!empty) return store_error(empty.error());
      if (*empty) {
        if (auto r = b.txn.delete_table(legacy.name); !r) return store_error(r.error());
        if (auto r = b.txn.commit(); !r) return store_error(r.error());
      }
      return {};
    }
    cursor = b.rows.back().key;
    auto target = b.txn.open_write_table(target_def);
    if (!target) return store_error(target.error());
    std::uint64_t moved = 0;
    for (const Row& row : b.rows) {
      auto converted = DIDIZ_TRY(convert(m, legacy.table, row));
      if (!converted) continue;
      const MigrationOutcome& rep = *converted;
      auto existing = target->get(rep.key);
      if (!existing) return store_error(existing.error());
      if (!*existing) {
        if (auto r = target->insert(rep.key, rep.value); !r) return store_error(r.error());
      }
      if (auto r = b.table.remove(row.key); !r) return store_error(r.error());
      ++moved;
    }
    auto empty = b.table.is_empty();
    if (!empty) return store_error(empty.error());
    if (*empty) {
      if (auto r = b.txn.delete_table(legacy.name); !r) return store_error(r.error());
    }
    if (auto r = b.txn.commit(); !r) return store_error(r.error());
    stats.rows_scanned += b.rows.size();
    stats.rows_changed += moved;
    if (*empty) return {};
  }
}

MigResult<bool> table_exists(const MetaStore& store, std::string_view name) {
  auto txn = store.begin_read();
  if (!txn) return store_error(txn.error());
  auto names = txn->list_tables();
  if (!names) return store_error(names.error());
  for (const auto& n : *names) {
    if (n == name) return true;
  }
  return false;
}

MigResult<void> check_table(Transaction& txn, const EcosystemMigrations& m, MigrationTable target,
                            const TableDef& def, Stats& stats) {
  auto table = txn.open_table(def);
  if (!table) return store_error(table.error());
  if (!*table) return {};
  std::optional<MigError> failure;
  auto r = (*table)->range(std::nullopt, std::nullopt, false, [&](std::string_view k, std::string_view v) {
    ++stats.rows_scanned;
    MigrationOutcome out = m.migrate_record(target, MigrationRow{std::string(k), std::string(v)});
    if (out.kind == MigrationOutcome::Kind::Failure) {
      failure = MigError::owner(m.migration_id(), migration_table_label(target), std::string(k), out.value);
      return false;
    }
    if (out.kind == MigrationOutcome::Kind::Replacement) ++stats.rows_changed;
    return true;
  });
  if (!r) return store_error(r.error());
  if (failure) return std::unexpected(*failure);
  return {};
}

}  // namespace

std::string_view migration_table_label(MigrationTable table) {
  switch (table) {
    case MigrationTable::QuotaUsage: return "QuotaUsage";
    case MigrationTable::QuotaResource: return "QuotaResource";
    case MigrationTable::QuotaGroup: return "QuotaGroup";
    case MigrationTable::QuotaReservation: return "QuotaReservation";
    case MigrationTable::PolicyDecisionHistory: return "PolicyDecisionHistory";
    case MigrationTable::PolicyDecisionCurrent: return "PolicyDecisionCurrent";
    case MigrationTable::PolicyDecisionCurrentById: return "PolicyDecisionCurrentById";
    case MigrationTable::Analytics: return "Analytics";
  }
  return "";
}

const TableDef& migration_table_def(MigrationTable table) {
  switch (table) {
    case MigrationTable::QuotaUsage: return tables::kQuotaUsage;
    case MigrationTable::QuotaResource: return tables::kQuotaResource;
    case MigrationTable::QuotaGroup: return tables::kQuotaGroup;
    case MigrationTable::QuotaReservation: return tables::kQuotaReservation;
    case MigrationTable::PolicyDecisionHistory: return tables::kPolicyDecision;
    case MigrationTable::PolicyDecisionCurrent: return tables::kPolicyDecisionCurrent;
    case MigrationTable::PolicyDecisionCurrentById: return tables::kPolicyDecisionCurrentId;
    case MigrationTable::Analytics: return tables::kAnalytics;
  }
  return tables::kAnalytics;
}

std::expected<std::vector<MigrationStats>, MetadataMigrationError> migrate_metadata_tables(
    const MetaStore& store, const MigrationList& migrations) {
  std::vector<MigrationStats> out;
  for (const auto& m : migrations) {
    Stats stats;
    for (MigrationTable t : m->migration_tables()) {
      DIDIZ_TRY_VOID(migrate_table_in_place(store, *m, t, migration_table_def(t), stats));
    }
    for (const LegacyTable& legacy : m->legacy_tables()) {
      const TableDef& target = migration_table_def(legacy.table);
      if (legacy.name == target.name) {
        DIDIZ_TRY_VOID(migrate_table_in_place(store, *m, legacy.table, target, stats));
        continue;
      }
      auto exists = DIDIZ_TRY(table_exists(store, legacy.name));
      if (!exists) continue;
      DIDIZ_TRY_VOID(fold_legacy_table(store, *m, legacy, stats));
    }
    out.push_back(stats);
  }
  return out;
}

std::expected<std::vector<MigrationStats>, MetadataMigrationError> check_metadata_tables(
    const MetaStore& store, const MigrationList& migrations) {
  std::vector<MigrationStats> out;
  for (const auto& m : migrations) {
    Stats stats;
    auto txn = store.begin_read();
    if (!txn) return store_error(txn.error());
    for (MigrationTable t : m->migration_tables()) {
      DIDIZ_TRY_VOID(check_table(*txn, *m, t, migration_table_def(t), stats));
    }
    for (const LegacyTable& legacy : m->legacy_tables()) {
      const TableDef& target = migration_table_def(legacy.table);
      TableDef source = legacy.name == target.name
                            ? target
                            : TableDef{legacy.name, Kind::Text, legacy.text ? Kind::Text : Kind::Bytes};
      DIDIZ_TRY_VOID(check_table(*txn, *m, legacy.table, source, stats));
    }
    out.push_back(stats);
  }
  return out;
}

}  // namespace didiz::storage::meta
