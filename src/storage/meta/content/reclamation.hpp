#pragma once
// Reclamation tombstones: the durable record that a blob was chosen for removal
// of its content, and how far that decision got. Runs that race each other, and
// reference changes made while a run decides, are fenced by one conditional
// write: it stores the tombstone only when the reference revision, the stored
// tombstone and the digest's blob placements are exactly what the run read.
//
// Thread-safety: free functions over a MetaStore; plain values.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "storage/meta/content/blob_placement.hpp"
#include "storage/meta/content/stored_json.hpp"
#include "storage/meta/error.hpp"
#include "storage/meta/store.hpp"

namespace didiz::storage::meta::content {

enum class ReclamationSkipReason : std::uint8_t { Referenced, Serveable };

struct ReclamationPending {
  bool operator==(const ReclamationPending&) const = default;
};
struct ReclamationReady {
  bool operator==(const ReclamationReady&) const = default;
};
struct ReclamationSkipped {
  ReclamationSkipReason reason = ReclamationSkipReason::Referenced;
  bool operator==(const ReclamationSkipped&) const = default;
};
using ReclamationState = std::variant<ReclamationPending, ReclamationReady, ReclamationSkipped>;

struct ReclamationTombstone {
  DigestSet digest;
  ReclamationState state;
  std::uint64_t required_frontier = 0;
  std::uint64_t fence = 0;
  std::uint64_t attempts = 0;
  std::int64_t selected_at_unix = 0;
  std::int64_t updated_at_unix = 0;

  bool operator==(const ReclamationTombstone&) const = default;
  std::string serialize() const;
  static MetaResult<ReclamationTombstone> deserialize(std::string_view bytes);
};

struct ReclamationCandidate {
  std::vector<BlobPlacementRecord> placements;  // key order
  std::optional<ReclamationTombstone> tombstone;
  bool operator==(const ReclamationCandidate&) const = default;
};

struct ReclamationTombstonePage {
  std::vector<ReclamationTombstone> tombstones;
  std::optional<std::string> next;  // the row key to continue after
};

enum class ReclamationWriteOutcome : std::uint8_t { Written, SnapshotChanged, ReferencesChanged };

// `digest` is the bare 64-hex text.
MetaResult<ReclamationCandidate> read_reclamation_candidate(const MetaStore& store, std::string_view digest);
// A limit of 0 answers an empty page.
MetaResult<ReclamationTombstonePage> list_reclamation_tombstones(const MetaStore& store,
                                                                 const std::optional<std::string>& after,
                                                                 std::size_t limit);
MetaResult<ReclamationWriteOutcome> write_reclamation_tombstone(const MetaStore& store,
                                                                const ReclamationCandidate& expected,
                                                                const ReclamationTombstone& tombstone,
                                                                std::uint64_t reference_revision);

}  // namespace didiz::storage::meta::content
