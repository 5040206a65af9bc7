#include "storage/meta/records/checkpoint_framing.hpp"

#include "core/text/hex.hpp"

namespace didiz::storage::meta {

namespace {
constexpr std::size_t kLengthBytes = 8;
}

std::string checkpoint_cursor_text(std::uint64_t generation, std::uint8_t phase,
                                   const std::optional<std::string>& key) {
  std::string text = "g" + std::to_string(generation) + ":";
  if (phase > kCheckpointPhaseBlobs) return text + "done";
  text += "rvb"[phase];
  if (key) text += ":" + core::text::hex_encode(*key);
  return text;
}

std::string frame_checkpoint_field(char tag, std::string_view bytes) {
  std::string out;
  out.reserve(1 + kLengthBytes + bytes.size());
  out += tag;
  std::uint64_t length = bytes.size();
  for (std::size_t i = 0; i < kLengthBytes; ++i) out += static_cast<char>((length >> (8 * i)) & 0xff);
  out += bytes;
  return out;
}

MetaResult<std::optional<CheckpointField>> next_checkpoint_field(std::string_view& input) {
  if (input.empty()) return std::nullopt;
  if (input.size() < 1 + kLengthBytes) {
    return std::unexpected(MetaError::decode("checkpoint field header is truncated"));
  }
  std::uint64_t length = 0;
  for (std::size_t i = 0; i < kLengthBytes; ++i) {
    length |= static_cast<std::uint64_t>(static_cast<unsigned char>(input[1 + i])) << (8 * i);
  }
  // Compared against what is left, so a huge declared length cannot overflow.
  if (length > input.size() - 1 - kLengthBytes) {
    return std::unexpected(MetaError::decode("checkpoint field is longer than the bytes that follow"));
  }
  CheckpointField field{input[0], input.substr(1 + kLengthBytes, length)};
  input.remove_prefix(1 + kLengthBytes + length);
  return field;
}

}  // namespace didiz::storage::meta
