#pragma once
// Checkpoint staging on a replica: the chunks of a checkpoint transfer are kept
// in the replica's own store until the stream is complete, so a transfer
// survives restarts and resumes where it stopped; then the stream is decoded,
// verified against its manifest and installed.
//
// checkpoint_staging (u64 -> bytes) holds one row per chunk under its stream
// offset; checkpoint_staging_meta holds under "staged" the StagedHeader: the
// manifest being received and the cursor text of the next chunk. A chunk and the
// cursor after it are written in one transaction, so after a crash the staged
// cursor always names the position right after the last stored chunk.
//
// The replica's side of a transfer runs in three steps:
//   1. resume_or_begin_checkpoint_staging with the manifest the writer offers;
//   2. stage_checkpoint_chunk for each chunk, which checks that it continues the
//      stage and stays within the manifest's length;
//   3. install_staged_checkpoint once the writer's cursor reaches "done".
// Failed checks are CheckpointTransferError with the texts operators see.
//
// Thread-safety: free functions over a shared MetaStore; blocking; each runs in
// transactions of its own.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "storage/meta/checkpoint_stream.hpp"
#include "storage/meta/records.hpp"
#include "storage/meta/store.hpp"

namespace didiz::storage::meta {

struct StagedHeader {
  CheckpointManifest manifest;
  std::string cursor;  // the cursor text of the next chunk

  bool operator==(const StagedHeader&) const = default;
  // {"manifest":{...},"cursor":"g12:v:7361"}, compact.
  std::string to_json() const;
  // Keys in any order, unknown keys skipped, or the array [manifest, cursor];
  // MetaError::Decode otherwise.
  static MetaResult<StagedHeader> from_json(std::string_view bytes);
};

struct StagedCheckpoint {
  StagedHeader header;
  std::uint64_t staged_bytes = 0;  // sum of the staged chunks' lengths
};

// Discards every staged chunk and records `manifest` with the first cursor of
// its generation.
MetaStatus begin_checkpoint_staging(const MetaStore& store, const CheckpointManifest& manifest);
// Stores `bytes` under `offset` and the header with `next_cursor`, together.
MetaStatus append_checkpoint_chunk(const MetaStore& store, const CheckpointManifest& manifest, std::uint64_t offset,
                                   std::string_view bytes, std::string_view next_cursor);
// The staged header and byte count; none when nothing is staged.
MetaResult<std::optional<StagedCheckpoint>> read_staged_checkpoint(const MetaStore& store);
// Drops both staging tables.
MetaStatus clear_checkpoint_staging(const MetaStore& store);
// The staged chunks decoded in offset order from one snapshot: the contents and
// digest, or the offset at which the stream stops being canonical.
struct StagedStreamDecode {
  std::expected<DecodedCheckpoint, std::uint64_t> stream;
};
MetaResult<StagedStreamDecode> decode_staged_checkpoint(const MetaStore& store);

// A failed transfer check, or a store failure on the way.
class CheckpointTransferError {
 public:
  enum class Kind {
    Store,
    NotStaged,
    StagedBytes,
    NotCanonical,
    CountMismatch,
    DigestMismatch,
    ChunkOffset,
    ChunkPastEnd,
  };

  CheckpointTransferError(MetaError error);  // NOLINT: propagates store failures as they are

  // "no checkpoint is staged"
  static CheckpointTransferError not_staged();
  // "staged checkpoint holds <staged> of <declared> bytes"
  static CheckpointTransferError staged_bytes(std::uint64_t staged, std::uint64_t declared);
  // "staged checkpoint is not canonical at byte <offset>"
  static CheckpointTransferError not_canonical(std::uint64_t offset);
  // "checkpoint declares <declared> <what> and carries <carried>"
  static CheckpointTransferError count_mismatch(std::uint64_t declared, std::string_view what, std::uint64_t carried);
  // "checkpoint digest is <computed>, and its manifest declares <declared>"
  static CheckpointTransferError digest_mismatch(std::string_view computed, std::string_view declared);
  // "chunk starts at <offset> and the staged transfer holds <expected> bytes"
  static CheckpointTransferError chunk_offset(std::uint64_t offset, std::uint64_t expected);
  // "chunk carries <end> bytes past the <declared> its manifest declares"
  static CheckpointTransferError chunk_past_end(std::uint64_t end, std::uint64_t declared);

  Kind kind() const { return kind_; }
  const std::string& text() const { return text_; }
  const std::optional<MetaError>& store_error() const { return store_; }
  core::Error to_error() const;

 private:
  CheckpointTransferError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  Kind kind_;
  std::string text_;
  std::optional<MetaError> store_;
};

template <class T>
using TransferResult = std::expected<T, CheckpointTransferError>;

// Where the next chunk request starts.
struct StagingPosition {
  std::string cursor;       // cursor text to send
  std::uint64_t offset = 0; // stream offset the next chunk must start at
  bool resumed = false;     // true when an earlier stage of the same manifest goes on
};

// Resumes the staged transfer when its manifest equals `offered` in every field;
// otherwise begins a new stage for `offered`.
MetaResult<StagingPosition> resume_or_begin_checkpoint_staging(const MetaStore& store,
                                                               const CheckpointManifest& offered);

// Checks that a received chunk starts at `expected_offset` and ends within the
// manifest's bytes (the end computed without overflow), then stages it with the
// cursor that came with it. A failed check clears the stage.
TransferResult<void> stage_checkpoint_chunk(const MetaStore& store, const CheckpointManifest& manifest,
                                            std::uint64_t expected_offset, std::uint64_t chunk_offset,
                                            std::string_view bytes, std::string_view next_cursor);

// Verifies the complete stage (header present, staged bytes, canonical stream,
// the three counts, the digest), installs it with `replication_state`, clears
// the stage and returns the installed manifest. A failed check leaves the stage
// and the store as they were.
TransferResult<CheckpointManifest> install_staged_checkpoint(const MetaStore& store,
                                                             std::string_view replication_state);

}  // namespace didiz::storage::meta
