#include "storage/meta/content/reclaim_guard.hpp"

#include <limits>

#include "core/try.hpp"
#include "storage/meta/content/stored_json.hpp"
#include "storage/meta/key_encoding.hpp"
#include "storage/meta/records/driver_commit.hpp"
#include "storage/meta/tables.hpp"

namespace didiz::storage::meta::content {

namespace {

MetaResult<std::optional<std::int64_t>> stored_deadline(const Table& table, std::string_view digest) {
  auto row = DIDIZ_TRY(table.get(digest));
  if (!row) return std::optional<std::int64_t>{};
  auto deadline = decode_i64(*row);
  // The typed table never yields another width; a row that does is damage.
  if (!deadline) return std::unexpected(MetaError::storage("blob reclaim guard row is not 8 bytes"));
  return deadline;
}

}  // namespace

MetaStatus check_placement_reclaim_guard(Transaction& txn, std::string_view digest) {
  // Opening the table in a write transaction would create it; a store that never
  // reclaimed anything keeps no guard table, and a check must not change that.
  auto exists = DIDIZ_TRY(table_exists(txn, tables::kBlobReclaimGuard.name));
  if (!exists) return {};
  auto table = DIDIZ_TRY(txn.open_table(tables::kBlobReclaimGuard));
  if (!table) return {};
  auto row = DIDIZ_TRY(table->get(digest));
  if (row) return std::unexpected(MetaError::blob_reclaiming(digest));
  return {};
}

MetaResult<std::optional<std::int64_t>> guard_blob_for_reclaim(WriteTransaction& txn, std::string_view digest,
                                                               std::int64_t now) {
  auto table = DIDIZ_TRY(txn.open_write_table(tables::kBlobReclaimGuard));
  auto stored = DIDIZ_TRY(stored_deadline(table, digest));
  if (stored && *stored > now) return std::optional<std::int64_t>{};
  const std::int64_t deadline = now > std::numeric_limits<std::int64_t>::max() - kReclaimGuardSecs
                                    ? std::numeric_limits<std::int64_t>::max()
                                    : now + kReclaimGuardSecs;
  DIDIZ_TRY_VOID(write_blob_reclaim_guard(txn, digest, deadline));
  return std::optional<std::int64_t>(deadline);
}

MetaResult<std::vector<std::pair<std::string, std::int64_t>>> list_blob_reclaim_guards(const MetaStore& store) {
  std::vector<std::pair<std::string, std::int64_t>> out;
  auto txn = DIDIZ_TRY(store.begin_read());
  auto table = DIDIZ_TRY(txn.open_table(tables::kBlobReclaimGuard));
  if (!table) return out;
  bool damaged = false;
  DIDIZ_TRY_VOID(table->range(std::nullopt, std::nullopt, false, [&](std::string_view k, std::string_view v) {
    auto deadline = decode_i64(v);
    if (!deadline) {
      damaged = true;
      return false;
    }
    out.emplace_back(std::string(k), *deadline);
    return true;
  }));
  if (damaged) return std::unexpected(MetaError::storage("blob reclaim guard row is not 8 bytes"));
  return out;
}

MetaResult<bool> sweep_blob_reclaim_guard(const MetaStore& store, std::string_view digest, std::int64_t token) {
  {
    auto read = DIDIZ_TRY(store.begin_read());
    auto table = DIDIZ_TRY(read.open_table(tables::kBlobReclaimGuard));
    if (!table) return false;  // never a guard, so nothing to write even on a read-only handle
  }
  DIDIZ_TRY_VOID(refuse_read_only(store));
  auto txn = DIDIZ_TRY(store.begin_write());
  auto table = DIDIZ_TRY(txn.open_write_table(tables::kBlobReclaimGuard));
  auto stored = DIDIZ_TRY(stored_deadline(table, digest));
  if (!stored || *stored != token) {
    DIDIZ_TRY_VOID(txn.commit());
    return false;
  }
  DIDIZ_TRY_VOID(table.remove(digest));
  DIDIZ_TRY_VOID(bump_artifact_placement_revision(txn, digest));
  DIDIZ_TRY_VOID(txn.commit());
  return true;
}

}  // namespace didiz::storage::meta::content
