#pragma once
// For a batch of files that resolution is about to serve, in one read
// snapshot: the file-URL row the owning layer keeps for each, and the artifact
// placement of each digest.
//
// Blocking; async callers use the blocking pool.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ecosystem/pypi/store/index_values.hpp"
#include "storage/meta/content/artifact_placement.hpp"
#include "storage/meta/store.hpp"

namespace didiz::pypi {

// Borrowed texts; `filename` only names the file in errors.
struct FilePlacementRequest {
  std::string_view filename;
  std::string_view project;
  std::string_view sha256;
  std::optional<std::string_view> owner;  // the layer that owns the file
};

struct FilePlacementSnapshot {
  std::optional<FileUrlRecord> record;  // none without an owner or without a row
  std::optional<storage::meta::content::ArtifactPlacement> placement;
  friend bool operator==(const FilePlacementSnapshot&, const FilePlacementSnapshot&) = default;
};

// A failure with the request it belongs to.
struct FilePlacementError {
  std::string filename;
  storage::meta::MetaError error;
};

// One snapshot per request, same order. No requests: no transaction. A store
// without the placement table has no placements. Each distinct digest is read
// once. No partial result.
std::expected<std::vector<FilePlacementSnapshot>, FilePlacementError> snapshot_file_placements(
    const storage::meta::MetaStore& store, const std::vector<FilePlacementRequest>& requests);

}  // namespace didiz::pypi
