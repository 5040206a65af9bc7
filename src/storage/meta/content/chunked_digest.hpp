#pragma once
// ChunkedDigestBuilder: the per-chunk SHA-256 digests of a blob, computed while
// its bytes stream past, so that a copy can later be verified range by range.
//
// The content is cut into consecutive chunks of `chunk_size` bytes (the last may
// be shorter); the boundaries depend only on the content and the chunk size,
// never on how the bytes were split into update calls.
//
// Thread-safety: one builder per thread; movable, not copyable.

#include <cstdint>
#include <string_view>

#include "core/crypto/hasher.hpp"
#include "storage/meta/content/blob_placement.hpp"

namespace didiz::storage::meta::content {

// The chunk size blob replication uses: 8 MiB.
inline constexpr std::uint64_t kBlobChunkSize = 8 * 1024 * 1024;

class ChunkedDigestBuilder {
 public:
  // Callers pass a chunk size of at least 1; 0 is taken as 1.
  explicit ChunkedDigestBuilder(std::uint64_t chunk_size = kBlobChunkSize);

  // Feeds the next bytes of the content.
  void update(std::string_view bytes);
  // The chunk size and the digests (64 lowercase hex each) in content order; an
  // empty content has none.
  ChunkedDigest finish() &&;

 private:
  core::crypto::Hasher hasher_;
  std::uint64_t fill_ = 0;
  ChunkedDigest result_;
};

}  // namespace didiz::storage::meta::content
