#pragma once
// The zip records both zip readers decode: the end-of-central-directory record
// and the fixed part of a central directory file header. The whole-archive
// reader (zip.hpp) and the byte-range reader (zip_range.hpp) find and decode
// them here, so an archive cannot show one central directory to a listing and
// another to a range read.
//
// Pure functions over byte slices; safe from any thread.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace didiz::archive::detail {

// The fields of an end-of-central-directory record.
struct EndRecord {
  std::size_t position = 0;  // of the signature within the tail it was found in
  std::uint16_t disk = 0;
  std::uint16_t central_directory_disk = 0;
  std::uint16_t entries = 0;  // on all disks
  std::uint32_t central_directory_size = 0;
  std::uint32_t central_directory_offset = 0;
  std::uint16_t comment_length = 0;
};

// The end record of the archive whose last bytes are `tail`: the signature
// nearest the end, taken only when its 22 bytes and its comment reach exactly
// to the end of `tail`. Nothing when the nearest signature fails that rule
// (a signature inside a comment, or bytes after the comment), even if an
// earlier one would pass: the comment is never searched for another record.
std::optional<EndRecord> find_end_record(std::string_view tail);

// The fixed 46 bytes of a central directory file header.
struct CentralHeader {
  std::uint16_t version_made_by = 0;
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint32_t crc32 = 0;
  std::uint32_t compressed_size = 0;
  std::uint32_t uncompressed_size = 0;
  std::uint16_t name_length = 0;
  std::uint16_t extra_length = 0;
  std::uint16_t comment_length = 0;
  std::uint32_t external_attributes = 0;
  std::uint32_t local_header_offset = 0;

  // The name, extra field and comment that follow the fixed bytes.
  std::size_t variable_length() const {
    return std::size_t{name_length} + extra_length + comment_length;
  }
};

// The header at the start of `bytes`; nothing when fewer than 46 bytes are
// given or the file-header signature is absent.
std::optional<CentralHeader> decode_central_header(std::string_view bytes);

}  // namespace didiz::archive::detail
