#pragma once
// Reading one member of a remote zip archive from byte ranges, without the
// whole archive: the caller fetches the tail, the central directory, the
// member's local header and its compressed data, and these functions interpret
// each range. Only single-disk archives without ZIP64 records, members stored
// or deflated, and no encryption are read this way; a caller that meets
// anything else falls back to another way (or reports the member absent).
//
// The sequence a caller follows:
//   1. with the file's size L known and non-zero, fetch the last
//      kZipRangeTailBytes bytes and call find_central_directory(tail, L);
//   2. nothing, or a directory of size 0: not readable by ranges;
//   3. fetch the directory and call zip_entry_name_matches; not found means
//      the member is absent, unsupported or malformed: not readable by ranges;
//   4. a compressed or uncompressed size above kZipRangeMaxBytes: not readable
//      by ranges;
//   5. fetch zip_local_header_length(entry) bytes at the local header offset
//      and check_zip_local_header with the count actually received;
//   6. fetch compressed_size bytes at the data offset (none when it is 0) and
//      read_zip_member_range.
//
// Pure functions over byte slices: no I/O, no state, safe from any thread.
// Every bound is checked before a field is read.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/error.hpp"

namespace didiz::archive {

// 66000 bytes cover the 22-byte end record with the longest comment.
inline constexpr std::uint64_t kZipRangeTailBytes = 66000;
// The largest central directory, compressed member and decoded member read by
// ranges (16 MiB).
inline constexpr std::uint64_t kZipRangeMaxBytes = 0x1000000;

struct CentralDirectoryLocation {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  friend bool operator==(const CentralDirectoryLocation&, const CentralDirectoryLocation&) = default;
};

struct ZipCentralEntry {
  std::string name;
  std::uint64_t compressed_size = 0;
  std::uint64_t uncompressed_size = 0;
  std::uint64_t local_header_offset = 0;
  std::uint32_t crc32 = 0;
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
};

struct ZipEntryFound {
  ZipCentralEntry entry;
};
struct ZipEntryNotFound {};
// The entry exists but is encrypted, uses another flag outside bits 1, 2, 3
// and 11, or carries a ZIP64 marker.
struct ZipEntryUnsupported {};
// The directory cannot be walked.
struct ZipEntryMalformed {};
using ZipEntryLookup = std::variant<ZipEntryFound, ZipEntryNotFound, ZipEntryUnsupported, ZipEntryMalformed>;

class ZipRangeError {
 public:
  enum class Kind : std::uint8_t {
    kShortLocalHeader,
    kMissingLocalSignature,
    kLocalNameMismatch,
    kLocalFieldMismatch,
    kUnsupportedMethod,
    kStoredSizeMismatch,
    kUndecodable,
    kDecodedSizeMismatch,
    kTrailingData,
    kCrcMismatch,
  };

  static ZipRangeError short_local_header(std::string_view name, std::uint64_t received, std::uint64_t needed);
  static ZipRangeError missing_local_signature(std::string_view name);
  static ZipRangeError local_name_mismatch(std::string_view central_name, std::string_view local_name);
  // `field` is one of the fixed field names ("general-purpose flags"...).
  static ZipRangeError local_field_mismatch(std::string_view field, std::uint64_t central, std::uint64_t local);
  static ZipRangeError unsupported_method(std::uint16_t method);
  static ZipRangeError stored_size_mismatch(std::uint64_t compressed, std::uint64_t uncompressed);
  static ZipRangeError undecodable(std::string_view message);
  static ZipRangeError decoded_size_mismatch(std::uint64_t decoded, std::uint64_t declared);
  static ZipRangeError trailing_data(std::uint64_t count);
  static ZipRangeError crc_mismatch(std::uint32_t actual, std::uint32_t expected);

  Kind kind() const { return kind_; }
  std::string message() const;
  // message() with the kind "archive.zip_range".
  core::Error to_error() const;

 private:
  ZipRangeError(Kind kind, std::string a = {}, std::string b = {}, std::uint64_t x = 0, std::uint64_t y = 0)
      : kind_(kind), a_(std::move(a)), b_(std::move(b)), x_(x), y_(y) {}
  Kind kind_;
  std::string a_;
  std::string b_;
  std::uint64_t x_;
  std::uint64_t y_;
};

// The central directory named by the end record nearest the end of `tail`
// (the last bytes of a file of `file_size` bytes), when its comment reaches
// exactly to the end, it has no ZIP64 marker, it is at most kZipRangeMaxBytes
// and it lies within the file.
std::optional<CentralDirectoryLocation> find_central_directory(std::string_view tail, std::uint64_t file_size);

// The first record named exactly `wanted` (bytes, case and separators as
// given).
ZipEntryLookup zip_entry_name_matches(std::string_view directory, std::string_view wanted);

// The bytes to fetch for the entry's local header: 30 and the name's length.
std::uint64_t zip_local_header_length(const ZipCentralEntry& entry);

// Checks the local header against the central entry; gives the absolute
// offset of the member's data. `received` is the count actually fetched.
std::expected<std::uint64_t, ZipRangeError> check_zip_local_header(const ZipCentralEntry& entry,
                                                                    std::string_view header, std::uint64_t received);

// The member's decoded bytes, checked against the entry's sizes and CRC-32.
std::expected<std::string, ZipRangeError> read_zip_member_range(const ZipCentralEntry& entry,
                                                                std::string_view compressed);

}  // namespace didiz::archive
