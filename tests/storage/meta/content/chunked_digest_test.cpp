#include "storage/meta/content/chunked_digest.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "core/text/digest.hpp"

namespace didiz::storage::meta::content {
namespace {

using core::text::sha256_hex;

ChunkedDigest build(std::uint64_t chunk, const std::string& content, std::size_t piece) {
  ChunkedDigestBuilder builder(chunk);
  for (std::size_t at = 0; at < content.size(); at += piece) builder.update(std::string_view(content).substr(at, piece));
  return std::move(builder).finish();
}

TEST(ChunkedDigestBuilder, ChunkBoundariesDependOnlyOnTheContent) {
  std::mt19937 rng(7);
  std::string content(1000, '\0');
  for (auto& c : content) c = static_cast<char>(rng());
  struct Case {
    std::uint64_t chunk;
    std::size_t length;
    std::vector<std::string> digests;
  } cases[] = {
      {8, 0, {}},
      {8, 8, {sha256_hex(content.substr(0, 8))}},
      {8, 9, {sha256_hex(content.substr(0, 8)), sha256_hex(content.substr(8, 1))}},
      {1, 3, {sha256_hex(content.substr(0, 1)), sha256_hex(content.substr(1, 1)), sha256_hex(content.substr(2, 1))}},
      {400, 1000, {sha256_hex(content.substr(0, 400)), sha256_hex(content.substr(400, 400)),
                   sha256_hex(content.substr(800, 200))}},
  };
  for (const auto& c : cases) {
    const std::string part = content.substr(0, c.length);
    for (std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{7}, std::size_t{8}, std::size_t{1000}}) {
      auto got = build(c.chunk, part, piece);
      EXPECT_EQ(got.chunk_size, c.chunk);
      EXPECT_EQ(got.digests, c.digests) << c.chunk << "/" << c.length << " in pieces of " << piece;
    }
  }
  // Empty updates add nothing, and the blob size is the default chunk size.
  ChunkedDigestBuilder empty;
  empty.update("");
  auto none = std::move(empty).finish();
  EXPECT_EQ(none.chunk_size, 8u * 1024 * 1024);
  EXPECT_TRUE(none.digests.empty());
}

}  // namespace
}  // namespace didiz::storage::meta::content
