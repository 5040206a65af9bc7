#include "storage/meta/content/chunked_digest.hpp"

#include <algorithm>

namespace didiz::storage::meta::content {

ChunkedDigestBuilder::ChunkedDigestBuilder(std::uint64_t chunk_size)
    : hasher_(core::crypto::HashAlgorithm::kSha256) {
  // A zero size would never finish a chunk (update would spin): take it as 1.
  result_.chunk_size = std::max<std::uint64_t>(chunk_size, 1);
}

void ChunkedDigestBuilder::update(std::string_view bytes) {
  while (!bytes.empty()) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), result_.chunk_size - fill_));
    hasher_.update(bytes.substr(0, n));
    fill_ += n;
    bytes.remove_prefix(n);
    if (fill_ == result_.chunk_size) {
      result_.digests.push_back(hasher_.finish_hex());
      fill_ = 0;
    }
  }
}

ChunkedDigest ChunkedDigestBuilder::finish() && {
  if (fill_ != 0) {
    result_.digests.push_back(hasher_.finish_hex());
    fill_ = 0;
  }
  return std::move(result_);
}

}  // namespace didiz::storage::meta::content
