#include "core/try.hpp"
#include "storage/meta/key_encoding.hpp"
#include "storage/meta/records/revocations.hpp"
#include "storage/meta/store.hpp"
#include "storage/meta/tables.hpp"

namespace didiz::storage::meta {

namespace {
// 17 bytes: the replica's own state sits among the rows it replicates.
const std::string kReplicationStateKey("replication\0state", 17);
}  // namespace

MetaStatus MetaStore::install_checkpoint(const CheckpointContents& contents, const CheckpointManifest& manifest,
                                         std::string_view replication_state) const {
  auto installed = install_checkpoint_txn(contents, manifest, replication_state);
  // Also after a failure: a commit that reported an error may have landed.
  notify_revocations_replaced();
  return installed;
}

MetaStatus MetaStore::install_checkpoint_txn(const CheckpointContents& contents, const CheckpointManifest& manifest,
                                             std::string_view replication_state) const {
  auto txn = DIDIZ_TRY(begin_write());
  for (const auto* def : {&tables::kDriverKv, &tables::kJournal, &tables::kJournalMutations, &tables::kJournalBlobs,
                          &tables::kCheckpointRow, &tables::kCheckpointRevocation, &tables::kCheckpointBlob}) {
    DIDIZ_TRY_VOID(txn.delete_table(def->name));
  }
  auto rows = DIDIZ_TRY(txn.open_write_table(tables::kDriverKv));
  auto published_rows = DIDIZ_TRY(txn.open_write_table(tables::kCheckpointRow));
  for (const auto& [key, value] : contents.rows) {
    if (auto s = rows.insert(key, value); !s) return s;
    if (auto s = published_rows.insert(key, value); !s) return s;
  }
  if (auto s = rows.insert(kReplicationStateKey, replication_state); !s) return s;

  // The live revocation tables, their index and active count, exactly as the
  // checkpoint has them; also refuses a revocation no reader would accept.
  if (auto s = replace_digest_revocations(txn, contents.revocations); !s) return s;
  auto published_revocations = DIDIZ_TRY(txn.open_write_table(tables::kCheckpointRevocation));
  for (const auto& [key, record] : contents.revocations) {
    if (auto s = published_revocations.insert(key, record.to_json()); !s) return s;
  }
  auto blobs = DIDIZ_TRY(txn.open_write_table(tables::kCheckpointBlob));
  for (const auto& blob : contents.blobs) {
    if (auto s = blobs.insert(blob.sha256, encode_u64(blob.size)); !s) return s;
  }

  const std::uint64_t serial = manifest.serial;
  auto meta = DIDIZ_TRY(txn.open_write_table(tables::kCheckpointMeta));
  if (auto s = meta.insert("manifest", manifest.to_json()); !s) return s;
  auto retention = DIDIZ_TRY(txn.open_write_table(tables::kJournalRetention));
  if (auto s = retention.insert("floor", encode_u64(saturating_inc(serial))); !s) return s;
  // Blob recovery starts from the first blob, and the blob frontier reaches the
  // checkpoint's serial only once it has finished.
  auto recovery = DIDIZ_TRY(txn.open_write_table(tables::kCheckpointBlobRecovery));
  if (auto s = recovery.insert("cursor", ""); !s) return s;
  auto frontier = DIDIZ_TRY(txn.open_write_table(tables::kDerivedViewFrontier));
  if (auto s = frontier.insert("blob", encode_u64(serial == 0 ? 0 : serial - 1)); !s) return s;
  auto counters = DIDIZ_TRY(txn.open_write_table(tables::kSerial));
  if (auto s = counters.insert("serial", encode_u64(serial)); !s) return s;
  return txn.commit();
}

}  // namespace didiz::storage::meta
