#pragma once
// The frame of `import-dir`'s tab-separated report: the header, one row per
// file written by the per-file import while the directory is walked, and a
// summary line with the three outcome counts.
//
// The walk lists each directory's entries in byte order of their names,
// passes over symbolic links, descends into subdirectories depth first and
// hands every other entry to the per-file import; the first failure stops it.
//
// Blocking; runs on the operator command's thread.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <ostream>

#include "core/error.hpp"

namespace didiz::pypi {

struct ImportCounters {
  std::uint64_t imported = 0;
  std::uint64_t skipped = 0;
  std::uint64_t rejected = 0;
  friend bool operator==(const ImportCounters&, const ImportCounters&) = default;
};

inline constexpr std::string_view kImportReportHeader = "status\tfilename\tproject\tversion\treason\n";

// Imports one file: writes its row and counts its outcome. A file that is
// merely not importable is a row, not a failure.
using ImportFileFn = std::function<core::Status(const std::filesystem::path&, std::ostream&, ImportCounters&)>;

core::Status walk_import_directory(const std::filesystem::path& directory,
                                   const std::function<core::Status(const std::filesystem::path&)>& per_file);

// Header, walk, then "summary\t\t\t\timported=N skipped=N rejected=N\n". A
// failed walk leaves the header and the rows so far, without a summary.
core::Status write_import_report(const std::filesystem::path& directory, std::ostream& out,
                                 const ImportFileFn& import_file);

}  // namespace didiz::pypi
