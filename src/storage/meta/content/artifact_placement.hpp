#pragma once
// Artifact placements: per blob digest (bare 64-hex key), where its content came
// from and whether this node can serve it.
//
// Every placement write first refuses a digest that has a reclaim guard row (any
// deadline: the guard is only lifted by the purge's sweep or by a driver commit
// after it expired) and then raises the digest's placement revision in the same
// transaction, so that repair work prepared from an older read is skipped.
//
// Thread-safety: free functions over a MetaStore or the caller's transaction.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "storage/meta/engine.hpp"
#include "storage/meta/error.hpp"
#include "storage/meta/store.hpp"

namespace didiz::storage::meta::content {

enum class ArtifactSource : std::uint8_t { Hosted, Proxy, Generated, Unknown };
enum class ArtifactAvailability : std::uint8_t { Local, RemoteOnly, Unavailable };

struct ArtifactPlacement {
  ArtifactSource source = ArtifactSource::Unknown;
  ArtifactAvailability availability = ArtifactAvailability::Local;

  bool operator==(const ArtifactPlacement&) const = default;
  std::string to_json() const;
  static MetaResult<ArtifactPlacement> deserialize(std::string_view bytes);
};

// The placement written over `stored` by a commit's offer: the stored source
// stands unless it is Unknown; availability follows the offer alone.
ArtifactPlacement merge_offered_placement(const std::optional<ArtifactPlacement>& stored,
                                          const ArtifactPlacement& offered);

MetaResult<std::optional<ArtifactPlacement>> read_artifact_placement(const MetaStore& store,
                                                                     std::string_view digest);
// Records the digest as held locally, keeping a known source.
MetaStatus put_artifact_placement(const MetaStore& store, std::string_view digest, ArtifactSource source);
// Writes the placements of a commit inside the caller's transaction: guard checks
// for every digest first, then the merged rows, then one revision bump per pair.
MetaStatus record_artifact_placement(WriteTransaction& txn,
                                     const std::vector<std::pair<std::string, ArtifactPlacement>>& placements);
// put_artifact_placement for a blob already committed; a failure is logged
// (WARN, didiz_storage::meta::placement) and left for placement repair.
void record_committed_artifact_placement(const MetaStore& store, std::string_view digest, ArtifactSource source);
MetaResult<std::uint64_t> count_artifact_placements(const MetaStore& store);

// The digest's placement revision (0 without a row) in any transaction.
MetaResult<std::uint64_t> read_artifact_placement_revision(Transaction& txn, std::string_view digest);

}  // namespace didiz::storage::meta::content
