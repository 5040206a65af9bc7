// Streaming SHA-2 digests: fed in any chunking, they equal the published test
// vectors (FIPS 180-4 examples).
#include "core/crypto/hasher.hpp"

#include <gtest/gtest.h>

#include "core/text/hex.hpp"

namespace didiz::core::crypto {
namespace {

TEST(Hasher, ChunkedInputMatchesKnownDigests) {
  const std::string abc = "abc";
  const std::pair<HashAlgorithm, const char*> cases[] = {
      {HashAlgorithm::kSha256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {HashAlgorithm::kSha384,
       "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7"},
      {HashAlgorithm::kSha512,
       "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
  };
  for (const auto& [algorithm, hex] : cases) {
    Hasher whole(algorithm);
    whole.update(abc);
    EXPECT_EQ(whole.finish_hex(), hex);
    Hasher pieces(algorithm);
    for (char c : abc) pieces.update(std::string_view(&c, 1));
    const std::string digest = pieces.finish();
    EXPECT_EQ(digest.size(), Hasher::digest_length(algorithm));
    EXPECT_EQ(text::hex_encode(digest), hex);
    // finish() starts afresh, so the hasher serves the next member.
    pieces.update(abc);
    EXPECT_EQ(pieces.finish_hex(), hex);
  }
}

}  // namespace
}  // namespace didiz::core::crypto
