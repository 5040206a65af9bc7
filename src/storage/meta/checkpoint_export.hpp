#pragma once
// Chunk export of the published checkpoint to a peer.
//
// Each request names the generation it reads and a CheckpointCursor; the answer
// is the next run of whole records of the canonical stream (checkpoint_stream.hpp)
// read from one snapshot of the checkpoint tables, at least
// kCheckpointChunkTargetBytes long unless the stream ends first (it exceeds the
// target by at most its last record), with the cursor that continues it. The
// chunks of one generation, concatenated, are its stream exactly once; a request
// for another generation than the published one is refused, so a transfer never
// mixes two checkpoints. The peer route pins the generation
// (pin_checkpoint_generation) before each export.
//
// Thread-safety: free functions over a shared MetaStore; blocking; one read
// transaction each, never blocking a writer.

#include <cstdint>
#include <optional>
#include <string>

#include "storage/meta/checkpoint_stream.hpp"
#include "storage/meta/store.hpp"

namespace didiz::storage::meta {

struct CheckpointChunk {
  std::string bytes;      // possibly empty: only when the cursor was at the end
  CheckpointCursor next;  // phase Done once the stream is complete
};

// The chunk after `cursor` of generation `generation`. StaleCheckpointGeneration
// when the published generation (0 when none) differs; a missing checkpoint
// table is an empty run.
MetaResult<CheckpointChunk> export_checkpoint_chunk(const MetaStore& store, std::uint64_t generation,
                                                    const CheckpointCursor& cursor);

// The checkpoint_blob table of `txn`, or none when it does not exist.
MetaResult<std::optional<Table>> open_checkpoint_blob_table(ReadTransaction& txn);

}  // namespace didiz::storage::meta
