// Fuzzes the checkpoint stream decoder, which reads bytes a peer sent. The
// input is decoded whole and again cut into chunks at positions the input
// itself chooses: the outcome (contents and digest, or the offset where the
// stream stops being canonical) must not depend on the cut, and a decoded
// stream's digest is the SHA-256 of its bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/text/digest.hpp"
#include "storage/meta/checkpoint_stream.hpp"

namespace meta = didiz::storage::meta;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto whole = meta::decode_checkpoint_stream(std::vector<std::string_view>{input});
  std::vector<std::string_view> chunks;
  std::size_t pos = 0;
  std::size_t step = size == 0 ? 1 : static_cast<unsigned char>(input[0]) % 23 + 1;
  while (pos < size) {
    const std::size_t n = std::min(step, size - pos);
    chunks.push_back(input.substr(pos, n));
    pos += n;
    step = step * 7 % 31 + 1;
  }
  const auto cut = meta::decode_checkpoint_stream(chunks);
  if (whole.has_value() != cut.has_value()) std::abort();
  if (!whole) {
    if (whole.error() != cut.error() || whole.error() > size) std::abort();
    return 0;
  }
  if (whole->digest != cut->digest || whole->digest != didiz::core::text::sha256_hex(input)) std::abort();
  if (whole->contents.rows != cut->contents.rows || whole->contents.revocations != cut->contents.revocations ||
      whole->contents.blobs != cut->contents.blobs) {
    std::abort();
  }
  return 0;
}
