#pragma once
// Migrations of rows that older ecosystem versions stored in shapes (and tables)
// the current code no longer reads.
//
// Each ecosystem adapter that needs one registers an EcosystemMigrations: the
// tables it rewrites in place, the obsolete tables it folds into current ones, and
// the conversion of one row. The framework here owns the rest: scanning in key
// order, batches of at most 256 rows per write transaction (each committed on its
// own, so an interrupted run resumes where it stopped), the rules for converted
// rows, deletion of emptied legacy tables, counting and the dry run.
//
// Thread-safety: the entry points run synchronously on the caller's thread; the
// migrations object is shared and must be safe to call from it.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "storage/meta/error.hpp"
#include "storage/meta/store.hpp"

namespace didiz::storage::meta {

// The closed set of tables a migration may rewrite.
enum class MigrationTable {
  QuotaUsage,
  QuotaResource,
  QuotaGroup,
  QuotaReservation,
  PolicyDecisionHistory,
  PolicyDecisionCurrent,  // the only text-valued one
  PolicyDecisionCurrentById,
  Analytics,
};

// The variant's name, as shown in error messages ("QuotaResource").
std::string_view migration_table_label(MigrationTable table);
const TableDef& migration_table_def(MigrationTable table);

// An obsolete table whose rows move into `table`.
struct LegacyTable {
  std::string name;  // never empty
  MigrationTable table;
  bool text = false;  // values are UTF-8 text rather than bytes
};

struct MigrationRow {
  std::string key;
  std::string value;  // for a text-valued table, the text's bytes
};

struct MigrationOutcome {
  enum class Kind { Unchanged, Replacement, Failure };
  Kind kind = Kind::Unchanged;
  std::string key;    // replacement key
  std::string value;  // replacement value, or the failure message

  static MigrationOutcome unchanged() { return {}; }
  static MigrationOutcome replacement(std::string key, std::string value) {
    return {Kind::Replacement, std::move(key), std::move(value)};
  }
  static MigrationOutcome failure(std::string message) { return {Kind::Failure, {}, std::move(message)}; }
};

class EcosystemMigrations {
 public:
  virtual ~EcosystemMigrations() = default;
  virtual std::string migration_id() const = 0;
  virtual std::vector<MigrationTable> migration_tables() const = 0;
  virtual std::vector<LegacyTable> legacy_tables() const = 0;
  // Must answer unchanged for a row already in its current shape, so that a
  // completed run leaves nothing for a dry run to count.
  virtual MigrationOutcome migrate_record(MigrationTable table, const MigrationRow& row) const = 0;
};

using MigrationList = std::vector<std::shared_ptr<const EcosystemMigrations>>;

struct MigrationStats {
  std::uint64_t rows_scanned = 0;
  std::uint64_t rows_changed = 0;
  bool operator==(const MigrationStats&) const = default;
};

inline constexpr std::size_t kMigrationBatch = 256;

// Runs the migrations in list order on a writable store; one MigrationStats per
// migration, or the first error (later migrations are not started).
std::expected<std::vector<MigrationStats>, MetadataMigrationError> migrate_metadata_tables(
    const MetaStore& store, const MigrationList& migrations);

// The dry run: converts every row in memory, writes nothing, and counts what would
// change. Works on a read-only handle.
std::expected<std::vector<MigrationStats>, MetadataMigrationError> check_metadata_tables(
    const MetaStore& store, const MigrationList& migrations);

}  // namespace didiz::storage::meta
