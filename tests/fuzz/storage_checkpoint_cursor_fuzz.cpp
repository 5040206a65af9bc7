// Fuzzes the checkpoint cursor parser, which reads the cursor text a peer sends
// back. What it accepts must format to a text that parses to the same cursor.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "storage/meta/checkpoint_stream.hpp"

namespace meta = didiz::storage::meta;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  auto parsed = meta::parse_checkpoint_cursor(input);
  if (!parsed) return 0;
  const auto text = meta::format_checkpoint_cursor(parsed->cursor, parsed->generation);
  auto again = meta::parse_checkpoint_cursor(text);
  if (!again || again->generation != parsed->generation) std::abort();
  // A Done cursor carries no key once written.
  if (parsed->cursor.phase != meta::CheckpointStreamPhase::Done && !(again->cursor == parsed->cursor)) std::abort();
  if (meta::format_checkpoint_cursor(again->cursor, again->generation) != text) std::abort();
  return 0;
}
