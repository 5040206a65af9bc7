// Fuzzes the readers of the checkpoint manifest and of the staged header that
// holds it, both read from a peer or from the store. What they accept must
// write back to JSON that reads to the same record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "storage/meta/checkpoint_staging.hpp"
#include "storage/meta/records.hpp"

namespace meta = didiz::storage::meta;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (auto manifest = meta::CheckpointManifest::from_json(input)) {
    auto again = meta::CheckpointManifest::from_json(manifest->to_json());
    if (!again || !(*again == *manifest)) std::abort();
  }
  if (auto header = meta::StagedHeader::from_json(input)) {
    auto again = meta::StagedHeader::from_json(header->to_json());
    if (!again || !(*again == *header)) std::abort();
  }
  return 0;
}
