#pragma once
// Small text and byte forms of checkpoint transfer: the cursor a node hands a
// peer in the `x-didiz-checkpoint-cursor` header, and the framing of one field
// of a staged checkpoint file (a tag byte, a little-endian u64 length, the
// bytes), which lets a reader walk the staged file without parsing its fields.
//
// Thread-safety: pure functions.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "storage/meta/error.hpp"

namespace didiz::storage::meta {

// Phases of a transfer in order; anything past the last is finished.
inline constexpr std::uint8_t kCheckpointPhaseRows = 0;
inline constexpr std::uint8_t kCheckpointPhaseRevocations = 1;
inline constexpr std::uint8_t kCheckpointPhaseBlobs = 2;

// "g<generation>:<phase>", the phase "r", "v" or "b" followed by ":" and the key
// in lowercase hex when there is one, or "done" from phase 3 on (no key).
std::string checkpoint_cursor_text(std::uint64_t generation, std::uint8_t phase,
                                   const std::optional<std::string>& key);

// Field tags of the staged file.
inline constexpr char kCheckpointFieldRow = 'r';
inline constexpr char kCheckpointFieldRevocation = 'v';
inline constexpr char kCheckpointFieldBlob = 'b';

std::string frame_checkpoint_field(char tag, std::string_view bytes);

struct CheckpointField {
  char tag = 0;
  std::string_view bytes;  // a view into the input
};
// Takes the next field off the front of `input`: none at the end of input;
// MetaError::Decode when the input ends inside a field.
MetaResult<std::optional<CheckpointField>> next_checkpoint_field(std::string_view& input);

}  // namespace didiz::storage::meta
