#include "storage/meta/checkpoint_staging.hpp"

#include <fmt/format.h>

#include <limits>

#include "core/codec/codec.hpp"
#include "core/try.hpp"
#include "storage/meta/content/stored_json.hpp"
#include "storage/meta/key_encoding.hpp"
#include "storage/meta/tables.hpp"

namespace didiz::storage::meta {

namespace {

namespace codec = core::codec;

constexpr std::string_view kStagedKey = "staged";

// The stored header with the manifest kept as a generic value, which the
// manifest's own reader then checks.
struct StagedHeaderWire {
  codec::Value manifest;
  std::string cursor;
};
constexpr auto describe(codec::Tag<StagedHeaderWire>) {
  using R = StagedHeaderWire;
  return codec::record<R>("StagedHeader", codec::field("manifest", &R::manifest), codec::field("cursor", &R::cursor));
}

std::string first_cursor(const CheckpointManifest& manifest) {
  return format_checkpoint_cursor(CheckpointCursor{CheckpointStreamPhase::Rows, std::nullopt}, manifest.generation);
}

MetaStatus write_header(WriteTransaction& txn, const CheckpointManifest& manifest, std::string_view cursor) {
  auto meta = DIDIZ_TRY(txn.open_write_table(tables::kCheckpointStagingMeta));
  return meta.insert(kStagedKey, StagedHeader{manifest, std::string(cursor)}.to_json());
}

}  // namespace

std::string StagedHeader::to_json() const {
  std::string out = R"({"manifest":)";
  out += manifest.to_json();
  out += R"(,"cursor":)";
  codec::append_json_string(out, cursor);
  out += '}';
  return out;
}

MetaResult<StagedHeader> StagedHeader::from_json(std::string_view bytes) {
  auto wire = DIDIZ_TRY(content::decode_stored<StagedHeaderWire>(bytes));
  auto manifest = DIDIZ_TRY(CheckpointManifest::from_json(codec::write_json(wire.manifest)));
  return StagedHeader{std::move(manifest), std::move(wire.cursor)};
}

MetaStatus begin_checkpoint_staging(const MetaStore& store, const CheckpointManifest& manifest) {
  DIDIZ_TRY_VOID(content::refuse_read_only(store));
  auto txn = DIDIZ_TRY(store.begin_write());
  DIDIZ_TRY_VOID(txn.delete_table(tables::kCheckpointStaging.name));
  DIDIZ_TRY_VOID(write_header(txn, manifest, first_cursor(manifest)));
  return txn.commit();
}

MetaStatus append_checkpoint_chunk(const MetaStore& store, const CheckpointManifest& manifest, std::uint64_t offset,
                                   std::string_view bytes, std::string_view next_cursor) {
  DIDIZ_TRY_VOID(content::refuse_read_only(store));
  auto txn = DIDIZ_TRY(store.begin_write());
  auto chunks = DIDIZ_TRY(txn.open_write_table(tables::kCheckpointStaging));
  DIDIZ_TRY_VOID(chunks.insert(encode_u64(offset), bytes));
  DIDIZ_TRY_VOID(write_header(txn, manifest, next_cursor));
  return txn.commit();
}

MetaResult<std::optional<StagedCheckpoint>> read_staged_checkpoint(const MetaStore& store) {
  auto txn = DIDIZ_TRY(store.begin_read());
  auto meta = DIDIZ_TRY(txn.open_table(tables::kCheckpointStagingMeta));
  if (!meta) return std::optional<StagedCheckpoint>{};
  auto bytes = DIDIZ_TRY(meta->get(kStagedKey));
  if (!bytes) return std::optional<StagedCheckpoint>{};
  StagedCheckpoint staged{DIDIZ_TRY(StagedHeader::from_json(*bytes)), 0};
  auto chunks = DIDIZ_TRY(txn.open_table(tables::kCheckpointStaging));
  if (chunks) {
    DIDIZ_TRY_VOID(chunks->range(std::nullopt, std::nullopt, false, [&](std::string_view, std::string_view v) {
      // Each chunk is bounded by the store's value limit, so only an absurd
      // number of them could pass 64 bits; the sum saturates rather than wrap.
      staged.staged_bytes = v.size() > std::numeric_limits<std::uint64_t>::max() - staged.staged_bytes
                                ? std::numeric_limits<std::uint64_t>::max()
                                : staged.staged_bytes + v.size();
      return true;
    }));
  }
  return std::optional<StagedCheckpoint>(std::move(staged));
}

MetaStatus clear_checkpoint_staging(const MetaStore& store) {
  DIDIZ_TRY_VOID(content::refuse_read_only(store));
  auto txn = DIDIZ_TRY(store.begin_write());
  DIDIZ_TRY_VOID(txn.delete_table(tables::kCheckpointStaging.name));
  DIDIZ_TRY_VOID(txn.delete_table(tables::kCheckpointStagingMeta.name));
  return txn.commit();
}

MetaResult<StagedStreamDecode> decode_staged_checkpoint(const MetaStore& store) {
  auto txn = DIDIZ_TRY(store.begin_read());
  CheckpointStreamDecoder decoder;
  auto chunks = DIDIZ_TRY(txn.open_table(tables::kCheckpointStaging));
  if (chunks) {
    DIDIZ_TRY_VOID(chunks->range(std::nullopt, std::nullopt, false, [&](std::string_view, std::string_view v) {
      decoder.feed(v);
      return true;
    }));
  }
  return StagedStreamDecode{std::move(decoder).finish()};
}

// ---- the replica's transfer steps ----

CheckpointTransferError::CheckpointTransferError(MetaError error)
    : kind_(Kind::Store), text_(error.text()), store_(std::move(error)) {}

CheckpointTransferError CheckpointTransferError::not_staged() { return {Kind::NotStaged, "no checkpoint is staged"}; }

CheckpointTransferError CheckpointTransferError::staged_bytes(std::uint64_t staged, std::uint64_t declared) {
  return {Kind::StagedBytes, fmt::format("staged checkpoint holds {} of {} bytes", staged, declared)};
}

CheckpointTransferError CheckpointTransferError::not_canonical(std::uint64_t offset) {
  return {Kind::NotCanonical, fmt::format("staged checkpoint is not canonical at byte {}", offset)};
}

CheckpointTransferError CheckpointTransferError::count_mismatch(std::uint64_t declared, std::string_view what,
                                                                std::uint64_t carried) {
  return {Kind::CountMismatch, fmt::format("checkpoint declares {} {} and carries {}", declared, what, carried)};
}

CheckpointTransferError CheckpointTransferError::digest_mismatch(std::string_view computed,
                                                                 std::string_view declared) {
  return {Kind::DigestMismatch,
          fmt::format("checkpoint digest is {}, and its manifest declares {}", computed, declared)};
}

CheckpointTransferError CheckpointTransferError::chunk_offset(std::uint64_t offset, std::uint64_t expected) {
  return {Kind::ChunkOffset,
          fmt::format("chunk starts at {} and the staged transfer holds {} bytes", offset, expected)};
}

CheckpointTransferError CheckpointTransferError::chunk_past_end(std::uint64_t end, std::uint64_t declared) {
  return {Kind::ChunkPastEnd, fmt::format("chunk carries {} bytes past the {} its manifest declares", end, declared)};
}

core::Error CheckpointTransferError::to_error() const {
  if (store_) return store_->to_error();
  return core::Error(text_, "meta.checkpoint_transfer");
}

MetaResult<StagingPosition> resume_or_begin_checkpoint_staging(const MetaStore& store,
                                                               const CheckpointManifest& offered) {
  auto staged = DIDIZ_TRY(read_staged_checkpoint(store));
  if (staged && staged->header.manifest == offered) {
    return StagingPosition{staged->header.cursor, staged->staged_bytes, true};
  }
  DIDIZ_TRY_VOID(begin_checkpoint_staging(store, offered));
  return StagingPosition{first_cursor(offered), 0, false};
}

TransferResult<void> stage_checkpoint_chunk(const MetaStore& store, const CheckpointManifest& manifest,
                                            std::uint64_t expected_offset, std::uint64_t chunk_offset,
                                            std::string_view bytes, std::string_view next_cursor) {
  std::optional<CheckpointTransferError> refused;
  const std::uint64_t length = bytes.size();
  const std::uint64_t end = length > std::numeric_limits<std::uint64_t>::max() - chunk_offset
                                ? std::numeric_limits<std::uint64_t>::max()
                                : chunk_offset + length;
  if (chunk_offset != expected_offset) {
    refused = CheckpointTransferError::chunk_offset(chunk_offset, expected_offset);
  } else if (end > manifest.bytes) {
    refused = CheckpointTransferError::chunk_past_end(end, manifest.bytes);
  }
  if (refused) {
    DIDIZ_TRY_VOID(clear_checkpoint_staging(store));
    return std::unexpected(std::move(*refused));
  }
  DIDIZ_TRY_VOID(append_checkpoint_chunk(store, manifest, chunk_offset, bytes, next_cursor));
  return {};
}

TransferResult<CheckpointManifest> install_staged_checkpoint(const MetaStore& store,
                                                             std::string_view replication_state) {
  auto staged = DIDIZ_TRY(read_staged_checkpoint(store));
  if (!staged) return std::unexpected(CheckpointTransferError::not_staged());
  const CheckpointManifest& manifest = staged->header.manifest;
  if (staged->staged_bytes != manifest.bytes) {
    return std::unexpected(CheckpointTransferError::staged_bytes(staged->staged_bytes, manifest.bytes));
  }
  auto decoded = DIDIZ_TRY(decode_staged_checkpoint(store)).stream;
  if (!decoded) return std::unexpected(CheckpointTransferError::not_canonical(decoded.error()));
  const CheckpointContents& contents = decoded->contents;
  const std::pair<std::uint64_t, std::uint64_t> counts[] = {
      {manifest.rows, contents.rows.size()},
      {manifest.revocations, contents.revocations.size()},
      {manifest.blobs, contents.blobs.size()},
  };
  constexpr std::string_view kWhat[] = {"rows", "revocations", "blobs"};
  for (std::size_t i = 0; i < 3; ++i) {
    if (counts[i].first != counts[i].second) {
      return std::unexpected(CheckpointTransferError::count_mismatch(counts[i].first, kWhat[i], counts[i].second));
    }
  }
  if (decoded->digest != manifest.digest) {
    return std::unexpected(CheckpointTransferError::digest_mismatch(decoded->digest, manifest.digest));
  }
  DIDIZ_TRY_VOID(store.install_checkpoint(contents, manifest, replication_state));
  DIDIZ_TRY_VOID(clear_checkpoint_staging(store));
  return manifest;
}

}  // namespace didiz::storage::meta
