#pragma once
// Wheel inspection: a wheel on local disk is walked within the fixed limits,
// its one .dist-info directory found and matched against the file name, its
// WHEEL file checked against the file name's tags and build tag, its RECORD
// verified against every file, its entry_points.txt checked when present, and
// its METADATA returned exactly as stored, with the License-File values that
// have no file under the directory's licenses/ folder.
//
// Member names are data, never paths on our disk.
//
// Blocking reads on the caller's thread; no shared state, no locks.

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "archive/error.hpp"
#include "ecosystem/pypi/archive/inspection.hpp"
#include "ecosystem/pypi/archive/record.hpp"
#include "ecosystem/pypi/version.hpp"

namespace didiz::pypi {

// What a wheel's file name says its contents must be.
struct ExpectedWheelNames {
  std::string dist_info_name;   // name_with_underscores-version.dist-info
  std::string normalized_name;
  std::optional<std::string> build_tag;
  SharedVersion version;
  std::set<std::string> tags;   // every python-abi-platform combination
};

archive::ArchiveResult<DistributionInspection> inspect_wheel(std::string_view filename,
                                                             const std::filesystem::path& file);

archive::ArchiveResult<ExpectedWheelNames> expected_wheel_names(std::string_view filename);

// Nothing when the WHEEL file agrees with the file name (version, purelib
// flag, build tag, tags).
archive::ArchiveResult<void> check_wheel_file(std::string_view wheel_bytes, const ExpectedWheelNames& expected);

// The values of the header `name` (ASCII case ignored, no space before the
// colon), trimmed, in line order; continuation lines are not joined.
std::vector<std::string> wheel_header_values(std::string_view text, std::string_view name);

archive::ArchiveResult<void> check_wheel_build_tag(const std::optional<std::string>& build_tag,
                                                   const std::vector<std::string>& values);

// Nothing when entry_points.txt is a well-formed INI file whose script
// entries have plain names.
archive::ArchiveResult<void> check_entry_points(std::string_view bytes);

// The License-File values of METADATA without a file under
// `<dist_info>/licenses/`; empty when METADATA does not parse.
std::vector<std::string> missing_wheel_license_files(std::string_view metadata, std::string_view dist_info,
                                                     const WheelMembers& members);

}  // namespace didiz::pypi
