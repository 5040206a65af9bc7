#include "storage/meta/checkpoint_publish.hpp"

#include <limits>

#include "core/try.hpp"
#include "storage/meta/checkpoint_stream.hpp"
#include "storage/meta/checkpoint_tables.hpp"
#include "storage/meta/content/stored_json.hpp"
#include "storage/meta/key_encoding.hpp"
#include "storage/meta/tables.hpp"

namespace didiz::storage::meta {

namespace {

constexpr std::string_view kManifestKey = "manifest";
constexpr std::string_view kPinKey = "active";

std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  if (b > 0 && a > std::numeric_limits<std::int64_t>::max() - b) return std::numeric_limits<std::int64_t>::max();
  return a + b;
}

MetaResult<std::optional<CheckpointPin>> read_pin_in(Transaction& txn) {
  auto table = DIDIZ_TRY(txn.open_table(tables::kCheckpointPin));
  if (!table) return std::optional<CheckpointPin>{};
  auto bytes = DIDIZ_TRY(table->get(kPinKey));
  if (!bytes) return std::optional<CheckpointPin>{};
  return std::optional<CheckpointPin>(DIDIZ_TRY(CheckpointPin::from_json(*bytes)));
}

MetaResult<std::uint64_t> read_serial_in(Transaction& txn) {
  auto table = DIDIZ_TRY(txn.open_table(tables::kSerial));
  if (!table) return std::uint64_t{0};
  auto serial = DIDIZ_TRY(table->get_u64("serial"));
  return serial.value_or(0);
}

// Visits every row of `def` in key order; a missing table is MetaError::Table,
// since a stored manifest promises all three checkpoint tables.
MetaStatus visit_checkpoint_table(ReadTransaction& txn, const TableDef& def, const Table::RowFn& fn) {
  auto table = DIDIZ_TRY(txn.open_table(def));
  if (!table) return std::unexpected(MetaError::table(std::string("checkpoint table ") + std::string(def.name) +
                                                      " is missing beside a published manifest"));
  return table->range(std::nullopt, std::nullopt, false, fn);
}

}  // namespace

MetaResult<std::optional<CheckpointManifest>> read_checkpoint_manifest_in(Transaction& txn) {
  auto table = DIDIZ_TRY(txn.open_table(tables::kCheckpointMeta));
  if (!table) return std::optional<CheckpointManifest>{};
  auto bytes = DIDIZ_TRY(table->get(kManifestKey));
  if (!bytes) return std::optional<CheckpointManifest>{};
  return std::optional<CheckpointManifest>(DIDIZ_TRY(CheckpointManifest::from_json(*bytes)));
}

MetaResult<std::optional<CheckpointManifest>> read_checkpoint_manifest(const MetaStore& store) {
  auto txn = DIDIZ_TRY(store.begin_read());
  return read_checkpoint_manifest_in(txn);
}

MetaResult<std::optional<CheckpointPin>> read_checkpoint_pin(const MetaStore& store) {
  auto txn = DIDIZ_TRY(store.begin_read());
  return read_pin_in(txn);
}

MetaResult<std::optional<PublishedCheckpoint>> read_checkpoint_contents(const MetaStore& store) {
  auto manifest = DIDIZ_TRY(read_checkpoint_manifest(store));
  if (!manifest) return std::optional<PublishedCheckpoint>{};
  PublishedCheckpoint out{std::move(*manifest), {}};
  auto txn = DIDIZ_TRY(store.begin_read());
  DIDIZ_TRY_VOID(visit_checkpoint_table(txn, tables::kCheckpointRow, [&](std::string_view k, std::string_view v) {
    out.contents.rows.emplace(std::string(k), std::string(v));
    return true;
  }));
  std::optional<MetaError> failure;
  DIDIZ_TRY_VOID(
      visit_checkpoint_table(txn, tables::kCheckpointRevocation, [&](std::string_view k, std::string_view v) {
        auto record = DigestRevocation::from_json(v);
        if (!record) {
          failure = record.error();
          return false;
        }
        out.contents.revocations.emplace(std::string(k), std::move(*record));
        return true;
      }));
  if (failure) return std::unexpected(*failure);
  DIDIZ_TRY_VOID(visit_checkpoint_table(txn, tables::kCheckpointBlob, [&](std::string_view k, std::string_view v) {
    auto size = decode_u64(v);
    if (!size) {
      failure = MetaError::storage("checkpoint blob size is not 8 bytes");
      return false;
    }
    out.contents.blobs.insert(DriverBlobReference{std::string(k), *size});
    return true;
  }));
  if (failure) return std::unexpected(*failure);
  return std::optional<PublishedCheckpoint>(std::move(out));
}

MetaStatus write_checkpoint_tables(WriteTransaction& txn, const CheckpointContents& contents) {
  for (const auto* def : {&tables::kCheckpointRow, &tables::kCheckpointRevocation, &tables::kCheckpointBlob}) {
    DIDIZ_TRY_VOID(txn.delete_table(def->name));
  }
  auto rows = DIDIZ_TRY(txn.open_write_table(tables::kCheckpointRow));
  for (const auto& [key, value] : contents.rows) DIDIZ_TRY_VOID(rows.insert(key, value));
  auto revocations = DIDIZ_TRY(txn.open_write_table(tables::kCheckpointRevocation));
  for (const auto& [key, record] : contents.revocations) DIDIZ_TRY_VOID(revocations.insert(key, record.to_json()));
  auto blobs = DIDIZ_TRY(txn.open_write_table(tables::kCheckpointBlob));
  for (const auto& blob : contents.blobs) DIDIZ_TRY_VOID(blobs.insert(blob.sha256, encode_u64(blob.size)));
  return {};
}

MetaResult<CheckpointManifest> publish_checkpoint(const MetaStore& store, const CheckpointIdentity& identity,
                                                  const CheckpointScanner& scanner,
                                                  const std::map<std::string, std::uint64_t>& known_blob_sizes) {
  DIDIZ_TRY_VOID(content::refuse_read_only(store));
  auto txn = DIDIZ_TRY(store.begin_write());
  auto stored = DIDIZ_TRY(read_checkpoint_manifest_in(txn));
  const std::int64_t now = store.now();
  auto pin = DIDIZ_TRY(read_pin_in(txn));
  if (pin && stored && pin->generation == stored->generation && now < pin->expires_at) return *stored;
  const std::uint64_t serial = DIDIZ_TRY(read_serial_in(txn));
  if (stored && stored->generation != 0 && stored->serial == serial && stored->identity == identity && !pin) {
    return *stored;
  }

  // Later commits wait for this transaction, so the snapshot the reads below take
  // is the state as of `serial`.
  CheckpointContents contents;
  std::uint64_t previous_serial = 0;
  if (auto published = DIDIZ_TRY(read_checkpoint_contents(store))) {
    previous_serial = published->manifest.serial;
    contents = std::move(published->contents);
  }
  DIDIZ_TRY_VOID(replay_journal(store, contents, previous_serial, serial));

  auto referenced = scanner(contents);
  if (!referenced) return std::unexpected(MetaError::checkpoint_references(referenced.error().message()));
  std::set<std::string> kept;
  for (auto it = contents.blobs.begin(); it != contents.blobs.end();) {
    if (referenced->contains(it->sha256)) {
      kept.insert(it->sha256);
      ++it;
    } else {
      it = contents.blobs.erase(it);
    }
  }
  std::vector<std::string> missing;
  bool any_missing = false;
  for (const auto& digest : *referenced) {
    if (kept.contains(digest)) continue;
    if (auto size = known_blob_sizes.find(digest); size != known_blob_sizes.end()) {
      contents.blobs.insert(DriverBlobReference{digest, size->second});
      continue;
    }
    any_missing = true;
    if (missing.size() < kMissingBlobSizesLimit) missing.push_back(digest);
  }
  if (any_missing) return std::unexpected(MetaError::checkpoint_blob_sizes_missing(missing));

  CheckpointManifest manifest = compute_checkpoint_manifest(contents, identity, serial);
  manifest.generation = stored ? saturating_inc(stored->generation) : 1;
  DIDIZ_TRY_VOID(write_checkpoint_tables(txn, contents));
  auto meta = DIDIZ_TRY(txn.open_write_table(tables::kCheckpointMeta));
  DIDIZ_TRY_VOID(meta.insert(kManifestKey, manifest.to_json()));
  auto retention = DIDIZ_TRY(txn.open_write_table(tables::kJournalRetention));
  DIDIZ_TRY_VOID(retention.insert("floor", encode_u64(saturating_inc(serial))));
  auto pins = DIDIZ_TRY(txn.open_write_table(tables::kCheckpointPin));
  std::optional<std::string> first_pin;
  DIDIZ_TRY_VOID(pins.range(std::nullopt, std::nullopt, false, [&](std::string_view k, std::string_view) {
    first_pin = std::string(k);
    return false;
  }));
  if (first_pin) DIDIZ_TRY_VOID(pins.remove(*first_pin));
  DIDIZ_TRY_VOID(txn.commit());
  return manifest;
}

MetaStatus pin_checkpoint_generation(const MetaStore& store, std::uint64_t generation) {
  DIDIZ_TRY_VOID(content::refuse_read_only(store));
  auto txn = DIDIZ_TRY(store.begin_write());
  const std::int64_t now = store.now();
  auto stored = DIDIZ_TRY(read_checkpoint_manifest_in(txn));
  const std::uint64_t current = stored ? stored->generation : 0;
  if (generation != current) return std::unexpected(MetaError::stale_checkpoint_generation(generation, current));
  auto pin = DIDIZ_TRY(read_pin_in(txn));
  const std::int64_t started_at = pin && pin->generation == generation ? pin->started_at : now;
  const std::int64_t ends_at = saturating_add(started_at, kCheckpointTransferLifetimeSecs);
  if (now >= ends_at) return std::unexpected(MetaError::checkpoint_generation_expired(generation));
  const CheckpointPin renewed{generation, started_at, std::min(ends_at, saturating_add(now, kCheckpointPinLeaseSecs))};
  auto pins = DIDIZ_TRY(txn.open_write_table(tables::kCheckpointPin));
  DIDIZ_TRY_VOID(pins.insert(kPinKey, renewed.to_json()));
  return txn.commit();
}

}  // namespace didiz::storage::meta
