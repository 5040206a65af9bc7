#pragma once
// Checkpoint publication on the writer, and the pins that hold a published
// generation still while a peer downloads it.
//
// The writer keeps one published checkpoint: its rows, revocations and blob list
// in the tables checkpoint_row, checkpoint_revocation and checkpoint_blob, and
// its manifest under "manifest" in checkpoint_meta. Publication starts from that
// checkpoint, replays the journal written since, keeps the blobs the caller's
// scanner still finds referenced, and replaces the tables, the manifest, the
// retention floor and any pin in one write transaction, so readers see the old
// checkpoint or the new one and never a mixture.
//
// A transfer pins its generation for kCheckpointPinLeaseSecs at a time, renewed
// by each chunk request, for at most kCheckpointTransferLifetimeSecs after its
// first request; publication leaves a generation alone while a live pin holds it.
//
// Thread-safety: free functions over a shared MetaStore; each is blocking and
// runs in transactions of its own.

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "core/error.hpp"
#include "storage/meta/records.hpp"
#include "storage/meta/store.hpp"

namespace didiz::storage::meta {

inline constexpr std::int64_t kCheckpointTransferLifetimeSecs = 300;
inline constexpr std::int64_t kCheckpointPinLeaseSecs = 30;
// The most digests one "blob sizes are missing" error names.
inline constexpr std::size_t kMissingBlobSizesLimit = 256;

// The blob digests (64 lowercase hex) that the contents about to be published
// reference; an error's message becomes MetaError::CheckpointReferences.
using CheckpointScanner = std::function<core::Result<std::set<std::string>>(const CheckpointContents&)>;

struct PublishedCheckpoint {
  CheckpointManifest manifest;
  CheckpointContents contents;
};

// The published manifest; none when nothing has been published.
MetaResult<std::optional<CheckpointManifest>> read_checkpoint_manifest(const MetaStore& store);

// The published manifest with its contents; none when nothing has been
// published. With a manifest stored, a missing checkpoint table is
// MetaError::Table. The two are read in two snapshots: callers hold the write
// transaction, so no publication or install can come between.
MetaResult<std::optional<PublishedCheckpoint>> read_checkpoint_contents(const MetaStore& store);

// The stored transfer pin, or none.
MetaResult<std::optional<CheckpointPin>> read_checkpoint_pin(const MetaStore& store);

// Publishes a checkpoint of the journal up to its current serial and returns the
// manifest in force afterwards: the stored one, unchanged, while a live pin
// holds its generation or when nothing changed (same serial and identity, no
// pin); otherwise a new generation (stored + 1, saturating; 1 for the first),
// with the retention floor raised to serial + 1 and the pin removed.
// Fails with CheckpointReferences when the scanner fails, and with
// CheckpointBlobSizesMissing (at most kMissingBlobSizesLimit digests, ascending)
// when a referenced blob is neither in the replayed blob set nor in
// `known_blob_sizes`; nothing is written then.
MetaResult<CheckpointManifest> publish_checkpoint(const MetaStore& store, const CheckpointIdentity& identity,
                                                  const CheckpointScanner& scanner,
                                                  const std::map<std::string, std::uint64_t>& known_blob_sizes);

// Pins `generation` for a chunk request, keeping the transfer's start across
// renewals. Fails with StaleCheckpointGeneration when another generation is
// published (0 when none), and with CheckpointGenerationExpired once the
// transfer is kCheckpointTransferLifetimeSecs old (the stored pin stays).
MetaStatus pin_checkpoint_generation(const MetaStore& store, std::uint64_t generation);

}  // namespace didiz::storage::meta
