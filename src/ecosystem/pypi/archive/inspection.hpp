#pragma once
// What the distribution checks share: the result of inspecting a wheel or
// source distribution on local disk, the fixed limits that keep a hostile
// archive from overwhelming the server, and the member rules both inspectors
// apply (the raw duplicate-name scan of a zip, the expansion ratio, the running
// total of declared sizes).
//
// Member names are data from the archive, never paths on our disk.
//
// Stateless free functions and plain values; safe from any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/error.hpp"
#include "archive/zip.hpp"

namespace didiz::pypi {

// Fixed limits of the distribution checks: constants, never settings.
inline constexpr std::uint64_t kMaxDistributionEntries = 100000;
inline constexpr std::uint64_t kMaxExpandedBytes = 8589934592;  // 8 GiB of declared member sizes
inline constexpr std::uint64_t kMaxExpansionRatio = 1000;       // declared : compressed, per zip member
inline constexpr std::uint64_t kMaxMetadataFileBytes = 16777216;
inline constexpr std::uint64_t kMaxRecordBytes = 67108864;
inline constexpr std::uint64_t kMaxEntryPointsBytes = 1048576;

struct DistributionInspection {
  // The core-metadata file exactly as stored (PKG-INFO or METADATA).
  std::string metadata;
  // License-File values, in metadata order, that name no member.
  std::vector<std::string> missing_license_files;
};

// The Invalid errors of the two inspectors: "invalid sdist: " / "invalid
// wheel: " followed by the detail.
archive::ArchiveError invalid_sdist(std::string_view detail);
archive::ArchiveError invalid_wheel(std::string_view detail);

namespace detail {

// One or more ASCII digits fitting 64 bits, nothing else.
std::optional<std::uint64_t> parse_decimal_u64(std::string_view digits);

using Invalid = archive::ArchiveError (*)(std::string_view);

// Refuses a name that the central directory holds twice (one trailing '/'
// removed, so "a" and "a/" clash as file and directory), before any member is
// looked at.
archive::ArchiveResult<void> scan_duplicate_zip_names(const archive::ZipArchive& zip, Invalid invalid);

// Refuses a member whose declared size is more than 1000 times its compressed
// size (a zip bomb announces itself in the central directory).
archive::ArchiveResult<void> check_expansion_ratio(const archive::ZipEntry& entry, std::string_view path,
                                                   Invalid invalid);

// Adds a declared size to the running total, refusing an overflow or a total
// above kMaxExpandedBytes.
archive::ArchiveResult<void> add_expanded_size(std::uint64_t& total, std::uint64_t size, Invalid invalid);

// The refusal of a member declared larger than the limit it is read within.
archive::ArchiveError oversized_member(std::string_view path, std::uint64_t size, std::uint64_t limit,
                                       Invalid invalid);

// Reads a zip member whole, within `limit` declared bytes; CRC-32 is checked
// by the reader.
archive::ArchiveResult<std::string> read_zip_member(const archive::ZipArchive& zip, const archive::ZipEntry& entry,
                                                    std::string_view path, std::uint64_t limit, Invalid invalid);

// An ordered map's duplicate message: "duplicate directory member ",
// "duplicate file member " or "member <name> is both a file and a directory".
std::string duplicate_member_detail(std::string_view name, bool first_is_dir, bool second_is_dir);

}  // namespace detail
}  // namespace didiz::pypi
