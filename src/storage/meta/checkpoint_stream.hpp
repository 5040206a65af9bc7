#pragma once
// The checkpoint stream: the canonical byte encoding of a checkpoint's contents,
// the cursor that names a position in it, and the incremental decoder a replica
// runs over the chunks it staged.
//
// The stream is a run of records, rows first, then revocations, then blobs,
// each run in ascending key order, with no header or trailer:
//
//   'r' | key length (u64 LE) | key | value length (u64 LE) | value
//   'v' | key length (u64 LE) | key | JSON length (u64 LE)  | DigestRevocation::to_json
//   'b' | key length (u64 LE) | key (64-hex digest)         | size (u64 LE)
//
// Writer and replica hash exactly these bytes, so a checkpoint's digest and
// length depend on its contents alone, never on its generation or serial.
//
// A cursor travels as "g<generation>:" followed by "done", or by the phase
// letter ("r", "v", "b") and, when a key has been handed out in that run, ":"
// and the key in lowercase hexadecimal.
//
// Thread-safety: pure functions; a decoder belongs to one thread.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/crypto/hasher.hpp"
#include "storage/meta/records.hpp"
#include "storage/meta/store.hpp"

namespace didiz::storage::meta {

inline constexpr char kCheckpointRowTag = 'r';
inline constexpr char kCheckpointRevocationTag = 'v';
inline constexpr char kCheckpointBlobTag = 'b';

// A chunk ends after the record that brings it to at least this many bytes.
inline constexpr std::size_t kCheckpointChunkTargetBytes = 4'194'304;

enum class CheckpointStreamPhase : std::uint8_t { Rows = 0, Revocations = 1, Blobs = 2, Done = 3 };

// A position in the stream of one generation: the run reading continues in, and
// the key of the last record of that run already handed out (none: the run
// starts at its first key). The key is ignored in phase Done.
struct CheckpointCursor {
  CheckpointStreamPhase phase = CheckpointStreamPhase::Rows;
  std::optional<std::string> key;

  bool operator==(const CheckpointCursor&) const = default;
};

// "g7:r", "g7:v:6162", "g7:done".
std::string format_checkpoint_cursor(const CheckpointCursor& cursor, std::uint64_t generation);

struct ParsedCheckpointCursor {
  std::uint64_t generation = 0;
  CheckpointCursor cursor;
};
// Reads a cursor text back: none for anything format_checkpoint_cursor would not
// write (a generation beyond 64 bits, an unknown phase, hexadecimal of odd length
// or with upper-case or other characters, a key that is not UTF-8, trailing text).
std::optional<ParsedCheckpointCursor> parse_checkpoint_cursor(std::string_view text);

// Appends the tag byte, the key length and the key; the record's value part
// follows.
void push_stream_record_head(std::string& out, char tag, std::string_view key);
void push_stream_u64(std::string& out, std::uint64_t value);
void push_row_record(std::string& out, std::string_view key, std::string_view value);
void push_blob_record(std::string& out, std::string_view digest, std::uint64_t size);

// The canonical encoding of `contents`.
std::string encode_checkpoint_contents(const CheckpointContents& contents);

// The manifest of `contents` with generation 0 (the publisher sets it): the
// identity and serial given, the three counts, and the length and SHA-256 of the
// canonical encoding.
CheckpointManifest compute_checkpoint_manifest(const CheckpointContents& contents, const CheckpointIdentity& identity,
                                               std::uint64_t serial);

// A decoded stream: its contents and the SHA-256 of all its bytes.
struct DecodedCheckpoint {
  CheckpointContents contents;
  std::string digest;  // 64 lowercase hexadecimal characters
};

// Decodes a stream fed chunk by chunk; a record may straddle any number of
// chunks. The working buffer holds at most one partial record plus the latest
// chunk; lengths read off the stream are compared with the bytes actually
// received and never used to reserve memory, so a record that declares 2^63
// bytes simply never completes.
//
// A stream stops being canonical at the start of a record with an unknown tag,
// a key that is not UTF-8, or a revocation value that is not a DigestRevocation;
// and, when it ends, at the start of an incomplete record. A later row or
// revocation with an earlier key replaces it; blob pairs form a set.
class CheckpointStreamDecoder {
 public:
  CheckpointStreamDecoder();

  // Takes the next chunk. Once the stream has stopped being canonical, further
  // chunks are ignored.
  void feed(std::string_view chunk);
  // Ends the stream: the decoded contents and digest, or the byte offset at
  // which the stream stops being canonical.
  std::expected<DecodedCheckpoint, std::uint64_t> finish() &&;

 private:
  // Takes whole records off the front of `pending_`.
  void drain();

  core::crypto::Hasher hasher_;
  CheckpointContents contents_;
  std::string pending_;
  std::uint64_t pending_offset_ = 0;  // stream offset of pending_[0]
  std::optional<std::uint64_t> failed_at_;
};

// Decodes a whole stream given as its chunks in order.
template <class Chunks>
std::expected<DecodedCheckpoint, std::uint64_t> decode_checkpoint_stream(const Chunks& chunks) {
  CheckpointStreamDecoder decoder;
  for (const auto& chunk : chunks) decoder.feed(chunk);
  return std::move(decoder).finish();
}

}  // namespace didiz::storage::meta
