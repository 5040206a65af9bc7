#include "storage/meta/store.hpp"

#include <algorithm>
#include <chrono>

#include "core/env/clock.hpp"
#include "core/try.hpp"
#include "storage/meta/key_encoding.hpp"
#include "storage/meta/records/external_identity.hpp"
#include "storage/meta/records/revocations.hpp"
#include "storage/meta/tables.hpp"
#include "storage/meta/user_name_schema.hpp"

namespace didiz::storage::meta {

struct MetaStore::Shared {
  std::shared_ptr<Database> db;
  mutable std::mutex clock_mutex;
  Clock clock;
  std::mutex blob_reclaim;
  mutable std::mutex hook_mutex;
  std::function<void()> revocations_replaced;
};

namespace {

std::int64_t system_clock_seconds() { return std::max<std::int64_t>(0, core::env::system_clock()->unix_seconds()); }

}  // namespace

MetaResult<MetaStore> MetaStore::make(const std::filesystem::path& path, Database::Mode mode) {
  auto db = DIDIZ_TRY(Database::open(path, mode));
  auto shared = std::make_shared<Shared>();
  shared->db = std::move(db);
  shared->clock = system_clock_seconds;
  return MetaStore(std::move(shared));
}

MetaResult<MetaStore> MetaStore::open(const std::filesystem::path& path) {
  auto store = make(path, Database::Mode::Create);
  if (!store) return store;
  DIDIZ_TRY_VOID(store->table_pass());
  return store;
}

MetaResult<MetaStore> MetaStore::open_existing(const std::filesystem::path& path) {
  return make(path, Database::Mode::Existing);
}

MetaResult<MetaStore> MetaStore::open_read_only(const std::filesystem::path& path) {
  return make(path, Database::Mode::ReadOnly);
}

MetaStatus MetaStore::table_pass() const {
  auto txn = DIDIZ_TRY(begin_write());
  for (const auto& def : tables::kPassBeforeFloor) {
    DIDIZ_TRY_VOID(txn.open_write_table(def));
  }
  auto meta = DIDIZ_TRY(txn.open_write_table(tables::kCheckpointMeta));
  auto manifest_bytes = DIDIZ_TRY(meta.get("manifest"));
  std::uint64_t initial_floor = 1;
  if (manifest_bytes) {
    auto manifest = DIDIZ_TRY(CheckpointManifest::from_json(*manifest_bytes));
    initial_floor = saturating_inc(manifest.serial);
  }
  auto retention = DIDIZ_TRY(txn.open_write_table(tables::kJournalRetention));
  auto floor = DIDIZ_TRY(retention.get_u64("floor"));
  if (!floor) {
    if (auto r = retention.insert("floor", encode_u64(initial_floor)); !r) return r;
  }
  for (const auto& def : tables::kPassAfterFloor) {
    DIDIZ_TRY_VOID(txn.open_write_table(def));
  }
  if (auto r = migrate_user_name_schema(txn); !r) return r;
  if (auto r = rebuild_external_role_grants(txn); !r) return r;
  if (auto r = repair_digest_revocation_index(txn); !r) return r;
  return txn.commit();
}

std::optional<MetaStore> MetaStore::Weak::lock() const {
  if (auto s = s_.lock()) return MetaStore(std::move(s));
  return std::nullopt;
}

MetaStore::Weak MetaStore::downgrade() const { return Weak(s_); }

MetaStore::Mode MetaStore::mode() const { return s_->db->read_only() ? Mode::ReadOnly : Mode::ReadWrite; }

const std::filesystem::path& MetaStore::path() const { return s_->db->path(); }

std::int64_t MetaStore::now() const {
  Clock clock;
  {
    std::lock_guard lock(s_->clock_mutex);
    clock = s_->clock;
  }
  return clock();
}

void MetaStore::set_clock(Clock clock) const {
  std::lock_guard lock(s_->clock_mutex);
  s_->clock = std::move(clock);
}

std::mutex& MetaStore::blob_reclaim_lock() const { return s_->blob_reclaim; }

void MetaStore::set_revocations_replaced_hook(std::function<void()> hook) const {
  std::lock_guard lock(s_->hook_mutex);
  s_->revocations_replaced = std::move(hook);
}

void MetaStore::notify_revocations_replaced() const {
  std::function<void()> hook;
  {
    std::lock_guard lock(s_->hook_mutex);
    hook = s_->revocations_replaced;
  }
  if (hook) hook();
}

std::string MetaStore::debug_string() const {
  return std::string("MetaStore { db: ") + (read_only() ? "ReadOnly" : "ReadWrite") + ", .. }";
}

MetaResult<WriteTransaction> MetaStore::begin_write(Durability durability) const {
  if (read_only()) return std::unexpected(MetaError::read_only());
  return s_->db->begin_write(durability);
}

MetaResult<ReadTransaction> MetaStore::begin_read() const { return s_->db->begin_read(); }

// ---- ecosystem rows ----

MetaStatus bump_reference_revision(WriteTransaction& txn) {
  auto table = DIDIZ_TRY(txn.open_write_table(tables::kReferenceRevision));
  auto current = DIDIZ_TRY(table.get_u64("revision"));
  return table.insert("revision", encode_u64(saturating_inc(current.value_or(0))));
}

MetaResult<std::optional<std::string>> MetaStore::read_driver_record(std::string_view key) const {
  auto txn = DIDIZ_TRY(begin_read());
  auto table = DIDIZ_TRY(txn.open_table(tables::kDriverKv));
  if (!table) return std::nullopt;
  return table->get(key);
}

MetaStatus MetaStore::put_driver_record(std::string_view key, std::string_view value) const {
  auto txn = DIDIZ_TRY(begin_write());
  auto table = DIDIZ_TRY(txn.open_write_table(tables::kDriverKv));
  if (auto r = table.insert(key, value); !r) return r;
  if (auto r = bump_reference_revision(txn); !r) return r;
  return txn.commit();
}

MetaResult<bool> MetaStore::delete_driver_record(std::string_view key) const {
  auto txn = DIDIZ_TRY(begin_write());
  auto table = DIDIZ_TRY(txn.open_write_table(tables::kDriverKv));
  auto removed = table.remove(key);
  if (!removed) return removed;
  if (*removed) {
    DIDIZ_TRY_VOID(bump_reference_revision(txn));
  }
  DIDIZ_TRY_VOID(txn.commit());
  return *removed;
}

MetaResult<std::vector<std::string>> MetaStore::scan_driver_records(std::string_view prefix,
                                                                    std::size_t limit) const {
  std::vector<std::string> keys;
  if (limit == 0) return keys;
  auto txn = DIDIZ_TRY(begin_read());
  auto table = DIDIZ_TRY(txn.open_table(tables::kDriverKv));
  if (!table) return keys;
  DIDIZ_TRY_VOID(table->scan_prefix(prefix, [&](std::string_view k, std::string_view) {
    keys.emplace_back(k);
    return keys.size() < limit;
  }));
  return keys;
}

MetaStatus MetaStore::apply_driver_batch(const DriverBatch& batch) const {
  auto txn = DIDIZ_TRY(begin_write(Durability::None));
  auto table = DIDIZ_TRY(txn.open_write_table(tables::kDriverKv));
  for (const auto& [k, v] : batch.puts) {
    if (auto r = table.insert(k, v); !r) return r;
  }
  for (const auto& k : batch.deletes) {
    DIDIZ_TRY_VOID(table.remove(k));
  }
  if (!batch.puts.empty() || !batch.deletes.empty()) {
    if (auto r = bump_reference_revision(txn); !r) return r;
  }
  return txn.commit();
}

MetaResult<std::uint64_t> MetaStore::read_reference_revision() const {
  auto txn = DIDIZ_TRY(begin_read());
  auto table = DIDIZ_TRY(txn.open_table(tables::kReferenceRevision));
  if (!table) return 0;
  auto v = DIDIZ_TRY(table->get_u64("revision"));
  return v.value_or(0);
}

// ---- single-writer claim ----

namespace {

// What a change of the writer record makes of the stored identity: the identity to
// store, none to leave the record as it is, or a refusal.
using WriterDecision = std::expected<std::optional<std::string_view>, WriterClaimError>;

// Runs `decide` over the stored identity in one write transaction and stores its
// answer; a refusal abandons the transaction, so nothing is written.
template <class Decide>
std::expected<void, WriterClaimError> update_writer_record(const MetaStore& store, Decide decide) {
  auto txn = DIDIZ_TRY(store.begin_write());
  auto table = DIDIZ_TRY(txn.open_write_table(tables::kWriter));
  auto active = DIDIZ_TRY(table.get("active"));
  WriterDecision next = decide(active);
  if (!next) return std::unexpected(std::move(next.error()));
  if (*next) {
    DIDIZ_TRY_VOID(table.insert("active", **next));
  }
  DIDIZ_TRY_VOID(txn.commit());
  return {};
}

}  // namespace

std::expected<void, WriterClaimError> MetaStore::claim_writer(std::string_view identity) const {
  if (identity.empty()) return std::unexpected(WriterClaimError::empty());
  return update_writer_record(*this, [&](const std::optional<std::string>& active) -> WriterDecision {
    if (!active) return identity;
    if (*active != identity) return std::unexpected(WriterClaimError::claimed(*active, std::string(identity)));
    return std::nullopt;  // claimed by this identity already
  });
}

MetaResult<std::optional<std::string>> MetaStore::read_writer_identity() const {
  auto txn = DIDIZ_TRY(begin_read());
  auto table = DIDIZ_TRY(txn.open_table(tables::kWriter));
  if (!table) return std::nullopt;
  return table->get("active");
}

std::expected<void, WriterClaimError> MetaStore::replace_writer(std::string_view expected,
                                                                std::string_view replacement) const {
  if (expected.empty() || replacement.empty()) return std::unexpected(WriterClaimError::empty());
  return update_writer_record(*this, [&](const std::optional<std::string>& active) -> WriterDecision {
    if (!active || *active != expected) {
      return std::unexpected(WriterClaimError::changed(std::string(expected), active));
    }
    return replacement;
  });
}

// ---- derived view frontiers ----

MetaResult<std::uint64_t> MetaStore::advance_derived_view_frontier(std::string_view view,
                                                                   std::uint64_t serial) const {
  auto txn = DIDIZ_TRY(begin_write());
  auto table = DIDIZ_TRY(txn.open_write_table(tables::kDerivedViewFrontier));
  auto stored = DIDIZ_TRY(table.get_u64(view));
  std::uint64_t current = stored.value_or(0);
  if (current < serial) {
    DIDIZ_TRY_VOID(table.insert(view, encode_u64(serial)));
  }
  DIDIZ_TRY_VOID(txn.commit());
  return std::max(current, serial);
}

MetaResult<std::optional<std::uint64_t>> MetaStore::read_derived_view_frontier() const {
  auto txn = DIDIZ_TRY(begin_read());
  auto table = DIDIZ_TRY(txn.open_table(tables::kDerivedViewFrontier));
  if (!table) return std::nullopt;
  return table->get_u64("blob");
}

// ---- files ----

MetaStatus MetaStore::checkpoint_wal() const { return s_->db->checkpoint(); }

MetaStatus MetaStore::backup_to(const std::filesystem::path& target) const { return s_->db->backup_to(target); }

}  // namespace didiz::storage::meta
