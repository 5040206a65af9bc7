#include "storage/meta/content/reclaim_guard.hpp"

#include <limits>

#include "storage/meta/codec_keys.hpp"
#include "storage/meta/content/stored_json.hpp"
#include "storage/meta/records/driver_commit.hpp"
#include "storage/meta/tables.hpp"

namespace didiz::storage::meta::content {

namespace {

MetaResult<std::optional<std::int64_t>> stored_deadline(const Table& table, std::string_view digest) {
  auto row = table.get(digest);
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<std::int64_t>{};
  auto deadline = decode_i64(**row);
  // The typed table never yields another width; a row that does is damage.
  if (!deadline) return std::unexpected(MetaError::storage("blob reclaim guard row is not 8 bytes"));
  return deadline;
}

}  // namespace

MetaStatus check_placement_reclaim_guard(Transaction& txn, std::string_view digest) {
  // Opening the table in a write transaction would create it; a store that never
  // reclaimed anything keeps no guard table, and a check must not change that.
  auto exists = table_exists(txn, tables::kBlobReclaimGuard.name);
  if (!exists) return std::unexpected(exists.error());
  if (!*exists) return {};
  auto table = txn.open_table(tables::kBlobReclaimGuard);
  if (!table) return std::unexpected(table.error());
  if (!*table) return {};
  auto row = (*table)->get(digest);
  if (!row) return std::unexpected(row.error());
  if (*row) return std::unexpected(MetaError::blob_reclaiming(digest));
  return {};
}

MetaResult<std::optional<std::int64_t>> guard_blob_for_reclaim(WriteTransaction& txn, std::string_view digest,
                                                               std::int64_t now) {
  auto table = txn.open_write_table(tables::kBlobReclaimGuard);
  if (!table) return std::unexpected(table.error());
  auto stored = stored_deadline(*table, digest);
  if (!stored) return std::unexpected(stored.error());
  if (*stored && **stored > now) return std::optional<std::int64_t>{};
  const std::int64_t deadline = now > std::numeric_limits<std::int64_t>::max() - kReclaimGuardSecs
                                    ? std::numeric_limits<std::int64_t>::max()
                                    : now + kReclaimGuardSecs;
  if (auto r = write_blob_reclaim_guard(txn, digest, deadline); !r) return std::unexpected(r.error());
  return std::optional<std::int64_t>(deadline);
}

MetaResult<std::vector<std::pair<std::string, std::int64_t>>> list_blob_reclaim_guards(const MetaStore& store) {
  std::vector<std::pair<std::string, std::int64_t>> out;
  auto txn = store.begin_read();
  if (!txn) return std::unexpected(txn.error());
  auto table = txn->open_table(tables::kBlobReclaimGuard);
  if (!table) return std::unexpected(table.error());
  if (!*table) return out;
  bool damaged = false;
  auto walked = (*table)->range(std::nullopt, std::nullopt, false, [&](std::string_view k, std::string_view v) {
    auto deadline = decode_i64(v);
    if (!deadline) {
      damaged = true;
      return false;
    }
    out.emplace_back(std::string(k), *deadline);
    return true;
  });
  if (!walked) return std::unexpected(walked.error());
  if (damaged) return std::unexpected(MetaError::storage("blob reclaim guard row is not 8 bytes"));
  return out;
}

MetaResult<bool> sweep_blob_reclaim_guard(const MetaStore& store, std::string_view digest, std::int64_t token) {
  {
    auto read = store.begin_read();
    if (!read) return std::unexpected(read.error());
    auto table = read->open_table(tables::kBlobReclaimGuard);
    if (!table) return std::unexpected(table.error());
    if (!*table) return false;  // never a guard, so nothing to write even on a read-only handle
  }
  if (auto r = refuse_read_only(store); !r) return std::unexpected(r.error());
  auto txn = store.begin_write();
  if (!txn) return std::unexpected(txn.error());
  auto table = txn->open_write_table(tables::kBlobReclaimGuard);
  if (!table) return std::unexpected(table.error());
  auto stored = stored_deadline(*table, digest);
  if (!stored) return std::unexpected(stored.error());
  if (!*stored || **stored != token) {
    if (auto r = txn->commit(); !r) return std::unexpected(r.error());
    return false;
  }
  if (auto r = table->remove(digest); !r) return std::unexpected(r.error());
  if (auto r = bump_artifact_placement_revision(*txn, digest); !r) return std::unexpected(r.error());
  if (auto r = txn->commit(); !r) return std::unexpected(r.error());
  return true;
}

}  // namespace didiz::storage::meta::content
