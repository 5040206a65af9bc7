#pragma once
// Blob placements: one copy of a blob per backend, data centre and location, with
// the copy's transfer state. Rows are keyed "sha256:<hex>" NUL backend NUL
// data_center NUL location, so a digest's rows are adjacent; the distributed
// layer's placement writer creates and advances them, this file fixes their form
// and reads them. Also the chunk-digest catalogue of blobs read from peers.
//
// Thread-safety: free functions over a MetaStore; plain values.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "storage/meta/content/stored_json.hpp"
#include "storage/meta/engine.hpp"
#include "storage/meta/error.hpp"
#include "storage/meta/store.hpp"

namespace didiz::storage::meta::content {

struct BlobPlacementKey {
  DigestSet digest;
  std::string backend;
  std::string data_center;
  std::string location;
  bool operator==(const BlobPlacementKey&) const = default;
  // The row key of `blob_placement`.
  std::string row_key() const;
};

enum class PlacementFailureClass : std::uint8_t { SourceUnavailable, DigestMismatch, BackendRejected, TransferLimit };

struct PlacementPending {
  bool operator==(const PlacementPending&) const = default;
};
struct PlacementVerified {
  std::uint64_t size = 0;
  bool operator==(const PlacementVerified&) const = default;
};
struct PlacementFailed {
  PlacementFailureClass failure_class = PlacementFailureClass::SourceUnavailable;
  bool operator==(const PlacementFailed&) const = default;
};
struct PlacementRevoked {
  bool operator==(const PlacementRevoked&) const = default;
};
using BlobPlacementState = std::variant<PlacementPending, PlacementVerified, PlacementFailed, PlacementRevoked>;

struct BlobPlacementRecord {
  BlobPlacementKey key;
  BlobPlacementState state;
  std::uint64_t fence = 0;
  std::uint64_t transfer_attempt = 0;
  std::uint64_t generation = 0;
  std::int64_t updated_at_unix = 0;

  bool operator==(const BlobPlacementRecord&) const = default;
  std::string serialize() const;
  static MetaResult<BlobPlacementRecord> deserialize(std::string_view bytes);
};

struct BlobPlacementPage {
  std::vector<std::vector<BlobPlacementRecord>> groups;  // one per digest, in key order
  std::optional<std::string> next_cursor;
};

// The most digest groups one page holds. A limit of 0 (or above this) asks for
// this many, so that no caller can make one read walk the whole table.
inline constexpr std::size_t kMaxBlobPlacementPage = 1000;

// The placements of one digest (bare hex), ordered by backend, data centre, location.
MetaResult<std::vector<BlobPlacementRecord>> read_blob_placement(const MetaStore& store, std::string_view digest);
MetaResult<std::vector<BlobPlacementRecord>> read_blob_placement_in(Transaction& txn, std::string_view digest);
// A page of placements grouped by digest, starting after the cursor's digest.
MetaResult<BlobPlacementPage> read_blob_placements(const MetaStore& store, const std::optional<std::string>& cursor,
                                                   std::size_t limit);

// The chunk digests of a blob read through from a peer.
struct ChunkedDigest {
  std::uint64_t chunk_size = 0;
  std::vector<std::string> digests;
  bool operator==(const ChunkedDigest&) const = default;
  std::string to_json() const;
  static MetaResult<ChunkedDigest> from_json(std::string_view bytes);
};
MetaResult<std::optional<ChunkedDigest>> read_blob_chunk_digests(const MetaStore& store, std::string_view digest);
// Replaces the blob's catalogue.
MetaStatus record_blob_chunk_digests(const MetaStore& store, std::string_view digest, const ChunkedDigest& chunks);

}  // namespace didiz::storage::meta::content
