#include "storage/meta/records/driver_commit.hpp"

#include <mutex>

#include <fmt/format.h>

#include "core/codec/codec.hpp"
#include "core/quote.hpp"
#include "core/text/digest.hpp"
#include "core/try.hpp"
#include "storage/meta/content/stored_json.hpp"
#include "storage/meta/key_encoding.hpp"
#include "storage/meta/tables.hpp"

namespace didiz::storage::meta {

namespace codec = core::codec;

namespace {

MetaResult<DriverTransaction::Rows> collect(const Table& table, const std::optional<Table::Bound>& lower,
                                            std::string_view prefix, std::size_t limit) {
  DriverTransaction::Rows rows;
  if (limit == 0) return rows;
  DIDIZ_TRY_VOID(table.range(lower, std::nullopt, false, [&](std::string_view k, std::string_view v) {
    if (!k.starts_with(prefix)) return false;
    rows.emplace_back(std::string(k), std::string(v));
    return rows.size() < limit;
  }));
  return rows;
}

MetaResult<PolicyInputGeneration> read_generation(const Table& table, std::string_view key) {
  auto row = DIDIZ_TRY(table.get(key));
  if (!row) return PolicyInputGeneration{};
  return PolicyInputGeneration::from_json(*row);
}

// The entries of a commit: each record alone, the final state of every
// journaled key and the referenced blobs on the last.
MetaResult<std::vector<JournalAppend>> prepare_commit_blob_references(DriverJournal journal, const Table& table,
                                                                     const std::set<std::string>& changed_keys,
                                                                     const std::set<DriverBlobReference>& blobs) {
  if (auto* ready = std::get_if<std::vector<JournalAppend>>(&journal)) return std::move(*ready);
  auto& records = std::get<std::vector<std::string>>(journal);
  std::vector<JournalAppend> entries;
  entries.reserve(records.size());
  for (auto& record : records) entries.push_back({std::move(record), {}, {}});
  if (entries.empty()) return entries;
  auto& last = entries.back();
  for (const auto& key : changed_keys) {
    auto row = DIDIZ_TRY(table.get(key));
    last.mutations.push_back(row ? DriverMutation::put(key, std::move(*row)) : DriverMutation::remove(key));
  }
  last.blobs.assign(blobs.begin(), blobs.end());
  return entries;
}

MetaStatus check_bare_digest(std::string_view sha256, std::optional<MetaError>& refused) {
  if (core::text::validate_sha256_hex(sha256)) return {};
  MetaError e = MetaError::driver_precondition(
      fmt::format("blob digest {} is not 64 lowercase hexadecimal characters", core::debug_quote(sha256)));
  if (!refused) refused = e;
  return std::unexpected(std::move(e));
}

}  // namespace

// ---- DriverTransaction ----

MetaStatus DriverTransaction::reference_blob(std::string sha256, std::uint64_t size) {
  DIDIZ_TRY_VOID(check_bare_digest(sha256, refused_));
  blobs_.insert(DriverBlobReference{std::move(sha256), size});
  return {};
}

MetaStatus DriverTransaction::record_placement(std::string sha256, content::ArtifactPlacement placement) {
  DIDIZ_TRY_VOID(check_bare_digest(sha256, refused_));
  placements_.emplace_back(std::move(sha256), placement);
  return {};
}

MetaResult<std::optional<std::string>> DriverTransaction::get(std::string_view key) const { return table_.get(key); }

MetaResult<bool> DriverTransaction::put(std::string_view key, std::string_view value) {
  auto previous = DIDIZ_TRY(table_.get(key));
  DIDIZ_TRY_VOID(table_.insert(key, value));
  changed_keys_.emplace(key);
  changed_ = true;
  return !previous;
}

MetaStatus DriverTransaction::put_local(std::string_view key, std::string_view value) {
  if (auto s = table_.insert(key, value); !s) return s;
  changed_ = true;
  return {};
}

MetaResult<bool> DriverTransaction::insert_local(std::string_view key, std::string_view value) {
  auto previous = DIDIZ_TRY(table_.get(key));
  DIDIZ_TRY_VOID(table_.insert(key, value));
  changed_ = true;
  return !previous;
}

MetaResult<bool> DriverTransaction::remove(std::string_view key) {
  auto removed = table_.remove(key);
  if (!removed) return removed;
  if (*removed) {
    changed_keys_.emplace(key);
    changed_ = true;
  }
  return removed;
}

MetaResult<bool> DriverTransaction::remove_local(std::string_view key) {
  auto removed = table_.remove(key);
  if (removed && *removed) changed_ = true;
  return removed;
}

MetaResult<DriverTransaction::Rows> DriverTransaction::scan_prefix(std::string_view prefix) const {
  return collect(table_, Table::Bound{std::string(prefix), true}, prefix, SIZE_MAX);
}

MetaResult<DriverTransaction::Rows> DriverTransaction::scan_prefix_after(std::string_view prefix,
                                                                         const std::optional<std::string>& cursor,
                                                                         std::size_t limit) const {
  Table::Bound lower{std::string(prefix), true};
  if (cursor && *cursor >= prefix) lower = {*cursor, false};
  return collect(table_, lower, prefix, limit);
}

// ---- records ----

std::string PolicyInputGeneration::to_json() const { return codec::write_json(*this); }
MetaResult<PolicyInputGeneration> PolicyInputGeneration::from_json(std::string_view bytes) {
  return content::decode_stored<PolicyInputGeneration>(bytes);
}

// ---- steps ----

MetaResult<std::uint64_t> read_reference_revision_in_txn(WriteTransaction& txn) {
  auto table = DIDIZ_TRY(txn.open_write_table(tables::kReferenceRevision));
  auto v = DIDIZ_TRY(table.get_u64("revision"));
  return v.value_or(0);
}

MetaStatus write_blob_reclaim_guard(WriteTransaction& txn, std::string_view sha256, std::int64_t deadline) {
  auto table = DIDIZ_TRY(txn.open_write_table(tables::kBlobReclaimGuard));
  return table.insert(sha256, encode_i64(deadline));
}

MetaStatus check_blob_reclaim_guard(WriteTransaction& txn, const std::set<DriverBlobReference>& blobs,
                                    std::int64_t now, bool reclaim_busy) {
  if (blobs.empty()) return {};
  // The guard table exists only once a scan created it; the check never does.
  auto exists = DIDIZ_TRY(content::table_exists(txn, tables::kBlobReclaimGuard.name));
  if (!exists) return {};
  auto table = DIDIZ_TRY(txn.open_write_table(tables::kBlobReclaimGuard));
  std::vector<std::string> cleared;
  for (const auto& [sha256, size] : blobs) {
    // Two sizes of one digest are one guard row: the first visit decides.
    if (!cleared.empty() && cleared.back() == sha256) continue;
    auto row = DIDIZ_TRY(table.get(sha256));
    if (!row) continue;
    auto deadline = decode_i64(*row);
    if (!deadline) return std::unexpected(MetaError::storage("blob reclaim guard of " + sha256 + " is malformed"));
    if (reclaim_busy || now < *deadline) return std::unexpected(MetaError::blob_reclaiming(sha256));
    DIDIZ_TRY_VOID(table.remove(sha256));
    cleared.push_back(sha256);
  }
  for (const auto& sha256 : cleared) {
    DIDIZ_TRY_VOID(bump_artifact_placement_revision(txn, sha256));
  }
  return {};
}

MetaResult<std::uint64_t> bump_artifact_placement_revision(WriteTransaction& txn, std::string_view sha256) {
  auto table = DIDIZ_TRY(txn.open_write_table(tables::kArtifactPlacementRevision));
  auto stored = DIDIZ_TRY(table.get_u64(sha256));
  const std::uint64_t current = stored.value_or(0);
  if (current == UINT64_MAX) return std::unexpected(MetaError::artifact_placement_revision_overflow());
  DIDIZ_TRY_VOID(table.insert(sha256, encode_u64(current + 1)));
  return current + 1;
}

MetaStatus bump_policy_input_generation(WriteTransaction& txn, const std::set<std::string>& keys) {
  if (keys.empty()) return {};
  auto table = DIDIZ_TRY(txn.open_write_table(tables::kPolicyInputGeneration));
  for (const auto& key : keys) {
    auto generation = DIDIZ_TRY(read_generation(table, key));
    generation.repository = saturating_inc(generation.repository);
    if (auto s = table.insert(key, generation.to_json()); !s) return s;
  }
  return {};
}

MetaStatus set_policy_input_catalog(WriteTransaction& txn, std::string_view key, std::uint64_t catalog) {
  auto table = DIDIZ_TRY(txn.open_write_table(tables::kPolicyInputGeneration));
  auto generation = DIDIZ_TRY(read_generation(table, key));
  generation.catalog = catalog;
  return table.insert(key, generation.to_json());
}

MetaResult<PolicyInputGeneration> read_policy_input_generation(const MetaStore& store, std::string_view key) {
  auto txn = DIDIZ_TRY(store.begin_read());
  auto table = DIDIZ_TRY(txn.open_table(tables::kPolicyInputGeneration));
  if (!table) return PolicyInputGeneration{};
  return read_generation(*table, key);
}

// ---- the commit ----

MetaResult<bool> DriverCommit::run(const MetaStore& store, Options options, const Work& work) {
  // The orphan-blob scan holds this lock while it deletes; a commit never waits
  // for it, and refuses any guarded blob while the scan runs.
  std::unique_lock<std::mutex> reclaim(store.blob_reclaim_lock(), std::try_to_lock);
  const bool reclaim_busy = !reclaim.owns_lock();
  auto txn = DIDIZ_TRY(store.begin_write(options.durable ? Durability::Immediate : Durability::None));
  auto table = DIDIZ_TRY(txn.open_write_table(tables::kDriverKv));
  DriverTransaction driver(txn, std::move(table));
  auto journal = work(driver);
  if (!journal) return false;
  if (driver.refused_) return std::unexpected(std::move(*driver.refused_));
  auto entries = DIDIZ_TRY(prepare_commit_blob_references(std::move(*journal), driver.table_, driver.changed_keys_,
                                                driver.blobs_));
  if (driver.changed_) {
    DIDIZ_TRY_VOID(bump_reference_revision(txn));
  }
  DIDIZ_TRY_VOID(enqueue_webhook_event(txn, driver.webhooks_));
  DIDIZ_TRY_VOID(check_blob_reclaim_guard(txn, driver.blobs_, store.now(), reclaim_busy));
  if (!driver.placements_.empty()) {
    DIDIZ_TRY_VOID(content::record_artifact_placement(txn, driver.placements_));
  }
  DIDIZ_TRY_VOID(append_journal_entry(txn, entries));
  DIDIZ_TRY_VOID(bump_policy_input_generation(txn, driver.policy_inputs_));
  DIDIZ_TRY_VOID(txn.commit());
  return true;
}

}  // namespace didiz::storage::meta
