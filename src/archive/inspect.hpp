#pragma once
// Listing the file members of an archive on local disk, and reading a chunk of
// one text member, within fixed limits. An archive may be addressed inside
// another: the caller names up to eight containers (member paths, outermost
// first) and the walk descends through them, reading a stored nested zip in
// place and extracting anything else to a temporary file that is deleted before
// the call returns, whatever its outcome.
//
// These are blocking calls (file reads, decompression, temporary files): run
// them on the blocking pool. They keep no state and take no locks; any number
// may run at once. Memory stays bounded whatever the archive: one chunk of at
// most `max_len` bytes, 8192-byte copy pieces, a 32768-byte gzip input buffer,
// at most 10000 listed members.
//
// Member paths are data: they are normalised and compared, never used as
// paths on our disk.

#include <compare>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "archive/error.hpp"
#include "archive/names.hpp"

namespace didiz::archive {

// Fixed limits (some messages call them configured; they are not settings).
inline constexpr std::uint64_t kMaxListedMembers = 10000;
inline constexpr std::uint64_t kMaxNestingDepth = 8;
inline constexpr std::uint64_t kMaxNestedArchiveBytes = 134217728;  // 128 MiB, one nested archive
// The bytes read from one tar stream after decompression, and the end position
// of the data read from a tar member or a compressed zip member.
inline constexpr std::uint64_t kMaxDecompressedBytes = 536870912;  // 512 MiB

struct ArchiveMember {
  std::string path;      // normalised member path
  std::uint64_t size;    // declared (uncompressed) size
  MemberKind kind;       // the classifier's kind of `path`
  bool previewable;      // kind == kText

  // Path byte by byte, then size, kind and previewable.
  friend auto operator<=>(const ArchiveMember&, const ArchiveMember&) = default;
  friend bool operator==(const ArchiveMember&, const ArchiveMember&) = default;
};

struct MemberChunk {
  std::uint64_t offset = 0;       // the offset asked for
  std::string bytes;              // min(max_len, size - offset) bytes
  std::uint64_t next_offset = 0;  // offset + bytes.size()
  std::uint64_t size = 0;         // the member's declared size
  bool has_more = false;          // next_offset < size
};

// The file members of the innermost archive, sorted; directories, links and
// members whose paths do not normalise are left out. `archive_name` serves
// only for classification; `file` names the bytes.
ArchiveResult<std::vector<ArchiveMember>> list_archive_members(const ArchiveClassifier& classifier,
                                                               std::string_view archive_name,
                                                               const std::filesystem::path& file,
                                                               std::span<const std::string> containers);

// Up to `max_len` bytes of the text member `member_path` from `offset`. Only
// Text members are read (BinaryMember otherwise, before the file is opened);
// an offset equal to the size gives an empty chunk.
ArchiveResult<MemberChunk> read_archive_member(const ArchiveClassifier& classifier, std::string_view archive_name,
                                               const std::filesystem::path& file,
                                               std::span<const std::string> containers,
                                               std::string_view member_path, std::uint64_t offset,
                                               std::uint64_t max_len);

}  // namespace didiz::archive
