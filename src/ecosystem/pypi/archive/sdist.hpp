#pragma once
// Source distribution inspection: a .tar.gz or .zip sdist is walked member by
// member on local disk, within the fixed limits, and refused when anything
// could escape its one top-level directory (named after the file, letter case
// included), when it lacks pyproject.toml or PKG-INFO, or when its PKG-INFO
// is not core metadata 2.2 or later. The PKG-INFO bytes come back exactly as
// stored, with the License-File values that name no member.
//
// Member paths and link targets are data, compared as text; nothing is
// extracted and links are never followed.
//
// Blocking reads on the caller's thread; no shared state, no locks.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "archive/error.hpp"
#include "ecosystem/pypi/archive/inspection.hpp"
#include "ecosystem/pypi/filename.hpp"

namespace didiz::pypi {

archive::ArchiveResult<DistributionInspection> inspect_sdist(std::string_view filename,
                                                             const std::filesystem::path& file);
archive::ArchiveResult<DistributionInspection> inspect_sdist_zip(std::string_view filename,
                                                                 const std::filesystem::path& file);

// For a name ending ".tar.gz" or ".tgz" (ASCII case ignored): the PKG-INFO
// bytes of inspect_sdist. For any other name: nothing, without opening the
// file.
archive::ArchiveResult<std::optional<std::string>> distribution_archive_kind(std::string_view filename,
                                                                             const std::filesystem::path& file);

// The required top-level directory: the file name without `suffix`, as
// written. Fails when the name is not an sdist name of `kind`.
archive::ArchiveResult<std::string> sdist_top_directory(std::string_view filename, DistributionKind kind,
                                                        std::string_view suffix);

// Nothing when `path` lies under `top` (or is `top` itself, for a directory).
archive::ArchiveResult<void> check_under_top_directory(std::string_view top, std::string_view path, bool is_dir);

}  // namespace didiz::pypi
