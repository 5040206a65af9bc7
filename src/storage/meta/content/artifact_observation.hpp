#pragma once
// What the metadata store says about artifact digests at one moment, for the
// placement repair: each digest's placement, its placement revision and whether
// a purge guards it, all read in one read transaction so the three agree.
//
// Thread-safety: free functions over a MetaStore; blocking (run them on the
// blocking pool).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "storage/meta/content/artifact_placement.hpp"
#include "storage/meta/error.hpp"
#include "storage/meta/store.hpp"

namespace didiz::storage::meta::content {

struct ArtifactPlacementObservation {
  std::uint64_t revision = 0;                  // 0 for a digest never placed
  std::optional<ArtifactPlacement> placement;  // none without a placement row
  bool guarded = false;                        // a reclaim guard row exists

  bool operator==(const ArtifactPlacementObservation&) const = default;
};

using ArtifactObservations = std::unordered_map<std::string, ArtifactPlacementObservation>;

// Observations of every digest in `digests` (duplicates once). A stored
// placement that does not decode fails with its Decode error.
MetaResult<ArtifactObservations> read_artifact_observations(const MetaStore& store,
                                                            const std::vector<std::string>& digests);

struct ArtifactPlacementRow {
  std::string digest;  // the row key, as stored (not validated here)
  ArtifactPlacementObservation observation;
};

struct ArtifactPlacementPage {
  std::vector<ArtifactPlacementRow> rows;  // ascending key order
  std::optional<std::string> next;         // last key of the page when more rows follow
};

// At most `limit` placement rows with keys strictly after `after` (from the
// first row when none), each with its revision and guard.
MetaResult<ArtifactPlacementPage> read_artifact_placement_page(const MetaStore& store,
                                                               const std::optional<std::string>& after,
                                                               std::size_t limit);

}  // namespace didiz::storage::meta::content
