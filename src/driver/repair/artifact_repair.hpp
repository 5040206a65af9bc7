#pragma once
// One run of the artifact placement repair: reconciles the metadata store's
// record of where artifact bytes live with what the blob store really holds,
// one bounded page in each direction.
//
// The content direction walks the blob store's own listing and marks the blobs
// it holds as local; the placement direction walks the placement rows and
// demotes rows claiming local bytes the store no longer has (proxied ones to
// remote_only, every other source to unavailable). Each direction resumes from
// a cursor kept in the metadata store; the content cursor is tied to the
// store's identity, so pointing the node at another root or bucket restarts
// that sweep. Guarded digests and placements written meanwhile are never
// overwritten (the store's revision checks count them as skipped).
//
// Runs over one BlobStorage are serialised by its repair lock. Cancellation is
// honoured while waiting for the lock, during listings and probes, and before
// each page's write; a started write completes.
//
// Thread-safety: free functions; the run is a coroutine on the caller's
// executor, its store work on the blocking pool.

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>

#include "core/async/cancellation_token.hpp"
#include "storage/blob/storage.hpp"
#include "storage/meta/async_store.hpp"
#include "storage/meta/content/artifact_observation.hpp"
#include "storage/meta/content/artifact_repair.hpp"
#include "storage/meta/content/artifact_repair_error.hpp"

namespace didiz::driver::repair {

using storage::meta::content::ArtifactPlacementObservation;
using storage::meta::content::ArtifactRepairChange;
using storage::meta::content::ArtifactRepairError;

struct ArtifactRepairDirectionReport {
  std::uint64_t scanned = 0;  // digests in the page
  std::uint64_t changed = 0;  // placements written
  std::uint64_t skipped = 0;  // proposed changes not applied
  bool eof = false;           // the page reached the end of its listing
  bool operator==(const ArtifactRepairDirectionReport&) const = default;
  // ArtifactRepairDirectionReport { scanned: 1, changed: 0, skipped: 0, eof: true }
  std::string debug() const;
};

struct ArtifactRepairReport {
  ArtifactRepairDirectionReport content;
  ArtifactRepairDirectionReport placement;
  bool operator==(const ArtifactRepairReport&) const = default;
  // ArtifactRepairReport { content: ..., placement: ... }
  std::string debug() const;
};

// The error with every direction that finished before it.
struct ArtifactRepairFailure {
  ArtifactRepairError error;
  ArtifactRepairReport report;
};

using ArtifactRepairResult = std::expected<ArtifactRepairReport, std::unique_ptr<ArtifactRepairFailure>>;

// The content label of a blob store: its identity ("filesystem/v1:<root>" or
// "s3/v1:<region>:<bucket>:<prefix>").
std::string content_repair_label(const storage::blob::BlobStorage& blobs);

// True for exactly 64 lowercase hexadecimal characters.
bool is_bare_sha256_hex(std::string_view text);

// The content direction's proposal for one listed digest: none unless the
// store holds it and it has an observation whose availability is not local;
// otherwise local with the source kept (unknown without a row).
std::optional<ArtifactRepairChange> propose_content_change(
    const std::unordered_set<std::string>& present,
    const storage::meta::content::ArtifactObservations& observations, const std::string& digest);

// The placement direction's proposal for one row: none unless the row is local
// and its bytes are missing; then remote_only for a proxied source and
// unavailable for any other, checked against the observed placement.
std::optional<ArtifactRepairChange> propose_placement_change(const std::unordered_set<std::string>& present,
                                                             const std::string& digest,
                                                             const ArtifactPlacementObservation& observed);

// Runs `op`, or answers Cancelled ("artifact placement repair cancelled") when
// `cancel` fires first; the operation is then dropped.
boost::asio::awaitable<std::expected<std::unordered_set<std::string>, ArtifactRepairError>> until_cancelled(
    const std::optional<core::async::CancellationToken>& cancel,
    boost::asio::awaitable<storage::blob::BlobResult<std::unordered_set<std::string>>> op);
boost::asio::awaitable<std::expected<storage::blob::BlobListPage, ArtifactRepairError>> until_cancelled(
    const std::optional<core::async::CancellationToken>& cancel,
    boost::asio::awaitable<storage::blob::BlobResult<storage::blob::BlobListPage>> op);

// One run: `batch` digests at most per direction (1 to 1000, else
// "repair batch must be between 1 and 1000" before anything is touched).
boost::asio::awaitable<ArtifactRepairResult> run_artifact_placement_repair(
    storage::blob::BlobStorage blobs, storage::meta::AsyncMetaStore meta, std::size_t batch,
    std::optional<core::async::CancellationToken> cancel);

}  // namespace didiz::driver::repair
