#pragma once
// Verification of a wheel's RECORD manifest against the wheel itself: every
// listed path is a file of the archive, every file is listed (RECORD itself
// without a hash, the two signature files not at all), every listed size is
// right and every digest (sha256, sha384 or sha512, URL-safe base64 without
// padding) matches the decompressed content. The first fault ends the check.
//
// Members are hashed by streaming, never buffered whole; each is opened at
// most once, after its cheaper checks have passed.
//
// Stateless; runs on the caller's thread with blocking reads.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "archive/error.hpp"
#include "archive/zip.hpp"

namespace didiz::pypi {

// The file members of a wheel by normalised path (directories and symbolic
// links are not in it); the entry gives the index, size and data position.
using WheelMembers = std::map<std::string, archive::ZipEntry, std::less<>>;

// Nothing when RECORD and the archive agree, else the first fault: Invalid
// ("invalid wheel: " and the detail), UnsafeMember for a path field that does
// not normalise, Read for a member that cannot be read.
archive::ArchiveResult<void> parse_wheel_record(const archive::ZipArchive& zip, const WheelMembers& members,
                                                std::string_view record_bytes, std::string_view record_path,
                                                std::string_view dist_info_dir);

// Nothing when `size_text` is empty or the decimal `member_size` (one leading
// '+' allowed), else the invalid-size or size-mismatch refusal.
archive::ArchiveResult<void> check_record_size(std::string_view path, std::string_view size_text,
                                               std::uint64_t member_size);

}  // namespace didiz::pypi
