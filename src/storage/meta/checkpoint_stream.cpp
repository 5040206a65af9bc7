#include "storage/meta/checkpoint_stream.hpp"

#include <charconv>

#include "core/text/digest.hpp"
#include "core/text/hex.hpp"
#include "core/text/utf8.hpp"

namespace didiz::storage::meta {

namespace {

constexpr std::size_t kLengthBytes = 8;
constexpr std::size_t kRecordHeadBytes = 1 + kLengthBytes;

std::uint64_t read_u64_le(std::string_view bytes) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < kLengthBytes; ++i) {
    v |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[i])) << (8 * i);
  }
  return v;
}

std::optional<CheckpointStreamPhase> phase_of_letter(std::string_view letter) {
  if (letter == "r") return CheckpointStreamPhase::Rows;
  if (letter == "v") return CheckpointStreamPhase::Revocations;
  if (letter == "b") return CheckpointStreamPhase::Blobs;
  return std::nullopt;
}

}  // namespace

std::string format_checkpoint_cursor(const CheckpointCursor& cursor, std::uint64_t generation) {
  std::string text = "g" + std::to_string(generation) + ":";
  if (cursor.phase == CheckpointStreamPhase::Done) return text + "done";
  text += "rvb"[static_cast<std::size_t>(cursor.phase)];
  if (cursor.key) {
    text += ':';
    core::text::append_hex(text, *cursor.key);
  }
  return text;
}

std::optional<ParsedCheckpointCursor> parse_checkpoint_cursor(std::string_view text) {
  if (!text.starts_with('g')) return std::nullopt;
  text.remove_prefix(1);
  const auto colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  const std::string_view number = text.substr(0, colon);
  ParsedCheckpointCursor parsed;
  if (number.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), parsed.generation);
  if (ec != std::errc{} || end != number.data() + number.size()) return std::nullopt;
  std::string_view rest = text.substr(colon + 1);
  if (rest == "done") {
    parsed.cursor.phase = CheckpointStreamPhase::Done;
    return parsed;
  }
  const auto phase = phase_of_letter(rest.substr(0, 1));
  if (!phase) return std::nullopt;
  parsed.cursor.phase = *phase;
  rest.remove_prefix(1);
  if (rest.empty()) return parsed;
  if (rest.front() != ':') return std::nullopt;
  rest.remove_prefix(1);
  if (rest.empty()) {
    parsed.cursor.key = std::string();
    return parsed;
  }
  // Only the lowercase form the writer emits names a key, so one position has one text.
  if (rest.size() % 2 != 0 || !core::text::is_lowercase_hex(rest)) return std::nullopt;
  auto key = core::text::hex_decode(rest);
  if (!key || !core::text::is_valid_utf8(*key)) return std::nullopt;
  parsed.cursor.key = std::move(*key);
  return parsed;
}

void push_stream_u64(std::string& out, std::uint64_t value) {
  for (std::size_t i = 0; i < kLengthBytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xff);
}

void push_stream_record_head(std::string& out, char tag, std::string_view key) {
  out += tag;
  push_stream_u64(out, key.size());
  out += key;
}

void push_row_record(std::string& out, std::string_view key, std::string_view value) {
  push_stream_record_head(out, kCheckpointRowTag, key);
  push_stream_u64(out, value.size());
  out += value;
}

void push_blob_record(std::string& out, std::string_view digest, std::uint64_t size) {
  push_stream_record_head(out, kCheckpointBlobTag, digest);
  push_stream_u64(out, size);
}

std::string encode_checkpoint_contents(const CheckpointContents& contents) {
  std::string out;
  for (const auto& [key, value] : contents.rows) push_row_record(out, key, value);
  for (const auto& [key, revocation] : contents.revocations) {
    const std::string json = revocation.to_json();
    push_stream_record_head(out, kCheckpointRevocationTag, key);
    push_stream_u64(out, json.size());
    out += json;
  }
  for (const auto& blob : contents.blobs) push_blob_record(out, blob.sha256, blob.size);
  return out;
}

CheckpointManifest compute_checkpoint_manifest(const CheckpointContents& contents, const CheckpointIdentity& identity,
                                               std::uint64_t serial) {
  const std::string encoding = encode_checkpoint_contents(contents);
  CheckpointManifest manifest;
  manifest.generation = 0;
  manifest.identity = identity;
  manifest.serial = serial;
  manifest.rows = contents.rows.size();
  manifest.revocations = contents.revocations.size();
  manifest.blobs = contents.blobs.size();
  manifest.bytes = encoding.size();
  manifest.digest = core::text::sha256_hex(encoding);
  return manifest;
}

CheckpointStreamDecoder::CheckpointStreamDecoder() : hasher_(core::crypto::HashAlgorithm::kSha256) {}

void CheckpointStreamDecoder::feed(std::string_view chunk) {
  if (failed_at_) return;
  hasher_.update(chunk);
  pending_.append(chunk);
  drain();
}

void CheckpointStreamDecoder::drain() {
  const std::string_view buf = pending_;
  std::size_t pos = 0;
  while (!failed_at_) {
    const std::string_view rest = buf.substr(pos);
    if (rest.size() < kRecordHeadBytes) break;
    const char tag = rest[0];
    const std::uint64_t key_len = read_u64_le(rest.substr(1));
    // Every comparison is against the bytes present, so no declared length can
    // overflow a sum or allocate anything.
    if (key_len > rest.size() - kRecordHeadBytes) break;
    const std::size_t head = kRecordHeadBytes + static_cast<std::size_t>(key_len);
    const std::string_view key = rest.substr(kRecordHeadBytes, static_cast<std::size_t>(key_len));
    const std::uint64_t record_offset = pending_offset_ + pos;
    if (tag != kCheckpointRowTag && tag != kCheckpointRevocationTag && tag != kCheckpointBlobTag) {
      failed_at_ = record_offset;
      break;
    }
    if (rest.size() - head < kLengthBytes) break;
    const std::uint64_t tail = read_u64_le(rest.substr(head));
    std::size_t record_len = head + kLengthBytes;
    std::string_view value;
    if (tag != kCheckpointBlobTag) {
      if (tail > rest.size() - record_len) break;
      value = rest.substr(record_len, static_cast<std::size_t>(tail));
      record_len += static_cast<std::size_t>(tail);
    }
    if (!core::text::is_valid_utf8(key)) {
      failed_at_ = record_offset;
      break;
    }
    if (tag == kCheckpointRowTag) {
      contents_.rows.insert_or_assign(std::string(key), std::string(value));
    } else if (tag == kCheckpointRevocationTag) {
      auto revocation = DigestRevocation::from_json(value);
      if (!revocation) {
        failed_at_ = record_offset;
        break;
      }
      contents_.revocations.insert_or_assign(std::string(key), std::move(*revocation));
    } else {
      contents_.blobs.insert(DriverBlobReference{std::string(key), tail});
    }
    pos += record_len;
  }
  pending_.erase(0, pos);
  pending_offset_ += pos;
}

std::expected<DecodedCheckpoint, std::uint64_t> CheckpointStreamDecoder::finish() && {
  if (failed_at_) return std::unexpected(*failed_at_);
  if (!pending_.empty()) return std::unexpected(pending_offset_);
  return DecodedCheckpoint{std::move(contents_), hasher_.finish_hex()};
}

}  // namespace didiz::storage::meta
