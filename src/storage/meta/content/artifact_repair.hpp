#pragma once
// The metadata side of artifact placement repair: a resumable cursor per scan
// direction and the batch operation that applies prepared placement changes.
//
// A batch applies only while the direction's cursor is the one it was computed
// from (so two passes over one direction exclude each other), and each change
// only while the artifact's placement revision is the one the job read (so a
// placement written meanwhile is never overwritten with stale knowledge).
//
// Thread-safety: free functions over a MetaStore or the caller's transaction.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/meta/content/artifact_placement.hpp"
#include "storage/meta/error.hpp"
#include "storage/meta/store.hpp"

namespace didiz::storage::meta::content {

enum class ArtifactRepairDirection : std::uint8_t { Placement, Content };
std::string_view repair_direction_key(ArtifactRepairDirection direction);

// What the placement direction names as its backend.
inline constexpr std::string_view kPlacementRepairBackend = "placement/v1";

struct ArtifactRepairCursor {
  std::uint64_t revision = 0;
  std::optional<std::string> cursor;
  std::string backend;

  bool operator==(const ArtifactRepairCursor&) const = default;
  std::string to_json() const;
  static MetaResult<ArtifactRepairCursor> from_json(std::string_view bytes);
};

struct ArtifactRepairChange {
  std::string key;
  std::uint64_t revision = 0;
  std::optional<ArtifactPlacement> expected;
  bool skip = false;
  ArtifactPlacement placement;
  bool check_expected = false;
};

struct ArtifactRepairCounts {
  std::uint64_t changed = 0;
  std::uint64_t skipped = 0;
  bool operator==(const ArtifactRepairCounts&) const = default;
};

// Compare-and-set of a direction's cursor; true when it wrote.
MetaResult<bool> advance_artifact_repair_cursor(WriteTransaction& txn, ArtifactRepairDirection direction,
                                                const ArtifactRepairCursor& expected,
                                                std::optional<std::string> next, std::string_view backend);
MetaResult<ArtifactRepairCursor> read_artifact_repair_cursor(const MetaStore& store,
                                                             ArtifactRepairDirection direction);
// Keeps the stored cursor for the same backend; restarts it for another one.
MetaResult<ArtifactRepairCursor> reset_artifact_repair_cursor(const MetaStore& store,
                                                              ArtifactRepairDirection direction,
                                                              std::string_view backend);
MetaResult<ArtifactRepairCounts> repair_artifact_placements(const MetaStore& store,
                                                            ArtifactRepairDirection direction,
                                                            const ArtifactRepairCursor& from,
                                                            std::optional<std::string> next,
                                                            const std::vector<ArtifactRepairChange>& changes);

}  // namespace didiz::storage::meta::content
