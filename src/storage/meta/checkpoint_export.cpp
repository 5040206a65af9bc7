#include "storage/meta/checkpoint_export.hpp"

#include "core/try.hpp"
#include "storage/meta/checkpoint_tables.hpp"
#include "storage/meta/key_encoding.hpp"
#include "storage/meta/tables.hpp"

namespace didiz::storage::meta {

namespace {

const TableDef& table_of(CheckpointStreamPhase phase) {
  switch (phase) {
    case CheckpointStreamPhase::Rows: return tables::kCheckpointRow;
    case CheckpointStreamPhase::Revocations: return tables::kCheckpointRevocation;
    default: return tables::kCheckpointBlob;
  }
}

constexpr char tag_of(CheckpointStreamPhase phase) {
  switch (phase) {
    case CheckpointStreamPhase::Rows: return kCheckpointRowTag;
    case CheckpointStreamPhase::Revocations: return kCheckpointRevocationTag;
    default: return kCheckpointBlobTag;
  }
}

}  // namespace

MetaResult<std::optional<Table>> open_checkpoint_blob_table(ReadTransaction& txn) {
  return txn.open_table(tables::kCheckpointBlob);
}

MetaResult<CheckpointChunk> export_checkpoint_chunk(const MetaStore& store, std::uint64_t generation,
                                                    const CheckpointCursor& cursor) {
  auto txn = DIDIZ_TRY(store.begin_read());
  auto manifest = DIDIZ_TRY(read_checkpoint_manifest_in(txn));
  const std::uint64_t current = manifest ? manifest->generation : 0;
  if (generation != current) return std::unexpected(MetaError::stale_checkpoint_generation(generation, current));

  CheckpointChunk chunk{{}, CheckpointCursor{CheckpointStreamPhase::Done, std::nullopt}};
  if (cursor.phase == CheckpointStreamPhase::Done) return chunk;
  for (auto phase = static_cast<std::uint8_t>(cursor.phase); phase <= static_cast<std::uint8_t>(CheckpointStreamPhase::Blobs);
       ++phase) {
    const auto run = static_cast<CheckpointStreamPhase>(phase);
    auto table = DIDIZ_TRY(txn.open_table(table_of(run)));
    if (!table) continue;
    std::optional<Table::Bound> lower;
    if (run == cursor.phase && cursor.key) lower = Table::Bound{*cursor.key, false};
    std::optional<MetaError> failure;
    bool full = false;
    DIDIZ_TRY_VOID(table->range(lower, std::nullopt, false, [&](std::string_view key, std::string_view value) {
      if (run == CheckpointStreamPhase::Blobs) {
        auto size = decode_u64(value);
        if (!size) {
          failure = MetaError::storage("checkpoint blob size is not 8 bytes");
          return false;
        }
        push_blob_record(chunk.bytes, key, *size);
      } else {
        push_stream_record_head(chunk.bytes, tag_of(run), key);
        push_stream_u64(chunk.bytes, value.size());
        chunk.bytes += value;
      }
      if (chunk.bytes.size() >= kCheckpointChunkTargetBytes) {
        chunk.next = CheckpointCursor{run, std::string(key)};
        full = true;
        return false;
      }
      return true;
    }));
    if (failure) return std::unexpected(*failure);
    if (full) return chunk;
  }
  return chunk;
}

}  // namespace didiz::storage::meta
