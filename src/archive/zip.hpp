#pragma once
// A zip reader (the APPNOTE format with ZIP64) over a RandomSource.
//
// open() locates the end-of-central-directory record by the same rule as the
// range reader (the record nearest the end, its comment reaching exactly to
// the end; see zip_records.hpp), and the ZIP64 records when a locator
// precedes it; the central directory is then walked entry by
// entry, never held whole, so a listing costs memory for one entry at a time.
// Entry names are decoded as UTF-8 when flag bit 11 says so (ill-formed bytes
// replaced by U+FFFD), else from code page 437, unless an Info-ZIP Unicode
// path field matching the raw name gives the UTF-8 name. Names are data, never
// paths on our disk.
//
// Opening an entry reads and checks its local header, refuses encryption
// (there is never a password) and compression methods other than stored (0)
// and deflate (8). An entry reader yields at most the declared uncompressed
// size and checks the CRC-32 where the member's data ends.
//
// Thread-safety: a ZipArchive is immutable after open() and may be read from
// several threads when its source may; entry readers are one per thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "archive/io.hpp"

namespace didiz::archive {

struct ZipEntry {
  std::uint64_t index = 0;  // position in the central directory, from 0
  std::string name;         // decoded name
  std::string raw_name;     // the name bytes as stored
  std::uint16_t version_made_by = 0;
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint32_t crc32 = 0;
  std::uint32_t external_attributes = 0;
  std::uint64_t compressed_size = 0;
  std::uint64_t uncompressed_size = 0;
  std::uint64_t local_header_offset = 0;  // from the start of the source

  // The name ends with '/' or '\\'.
  bool is_directory() const;
  // The Unix mode (upper 16 bits of the external attributes, when they are
  // non-zero and the entry was not made on MS-DOS) has both bits of 0o120000.
  bool is_symlink() const;
  bool is_encrypted() const { return (flags & 1) != 0; }
};

class ZipArchive {
 public:
  static constexpr std::uint16_t kStored = 0;
  static constexpr std::uint16_t kDeflated = 8;

  // REQUIRES: `source` outlives the archive and every reader it opens.
  static ArchiveResult<ZipArchive> open(const RandomSource& source);

  // The entry count the end records declare.
  std::uint64_t entry_count() const { return entries_; }
  // Where the central directory starts in the source, and its size.
  std::uint64_t central_directory_offset() const { return cd_offset_; }
  std::uint64_t central_directory_size() const { return cd_size_; }

  // Calls `visit` for each entry in central-directory order until it returns
  // false or fails; a malformed record fails the walk.
  ArchiveResult<void> for_each_entry(const std::function<ArchiveResult<bool>(ZipEntry&&)>& visit) const;

  // Calls `visit` with the raw name of each record from the start of the
  // central directory for as long as records carry the file-header signature,
  // without checking anything else (a scan for duplicate names).
  ArchiveResult<void> scan_raw_names(const std::function<ArchiveResult<bool>(std::string_view)>& visit) const;

  // The position of the entry's data in the source, after checking that it can
  // be opened: not encrypted, a supported method, a local header present.
  ArchiveResult<std::uint64_t> data_offset(const ZipEntry& entry) const;

  // A reader of the entry's decoded bytes (see the file comment).
  ArchiveResult<std::unique_ptr<ByteReader>> open_entry(const ZipEntry& entry) const;

 private:
  ZipArchive(const RandomSource& source, std::uint64_t entries, std::uint64_t cd_offset, std::uint64_t cd_size,
             std::uint64_t base)
      : source_(&source), entries_(entries), cd_offset_(cd_offset), cd_size_(cd_size), base_(base) {}

  const RandomSource* source_;
  std::uint64_t entries_;
  std::uint64_t cd_offset_;
  std::uint64_t cd_size_;
  std::uint64_t base_;  // bytes before the archive proper (a prepended stub)
};

// The UTF-8 text of code page 437 bytes (ASCII bytes unchanged).
std::string decode_cp437(std::string_view bytes);

}  // namespace didiz::archive
