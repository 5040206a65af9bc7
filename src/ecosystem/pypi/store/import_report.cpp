#include "ecosystem/pypi/store/import_report.hpp"

#include <algorithm>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "core/try.hpp"

namespace didiz::pypi {

namespace fs = std::filesystem;

namespace {

core::Status written(const std::ostream& out) {
  if (!out) return std::unexpected(core::Error("failed to write the import report"));
  return {};
}

}  // namespace

core::Status walk_import_directory(const fs::path& directory,
                                   const std::function<core::Status(const fs::path&)>& per_file) {
  std::error_code ec;
  std::vector<fs::path> entries;
  for (fs::directory_iterator it(directory, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(it->path());
  if (ec) return std::unexpected(core::Error(fmt::format("read directory {}: {}", directory.string(), ec.message())));
  std::sort(entries.begin(), entries.end(),
            [](const fs::path& a, const fs::path& b) { return a.filename().native() < b.filename().native(); });
  for (const fs::path& entry : entries) {
    const fs::file_status status = fs::symlink_status(entry, ec);
    if (ec) return std::unexpected(core::Error(fmt::format("inspect {}: {}", entry.string(), ec.message())));
    if (fs::is_symlink(status)) continue;
    if (fs::is_directory(status)) {
      DIDIZ_TRY_VOID(walk_import_directory(entry, per_file));
    } else {
      DIDIZ_TRY_VOID(per_file(entry));
    }
  }
  return {};
}

core::Status write_import_report(const fs::path& directory, std::ostream& out, const ImportFileFn& import_file) {
  out << kImportReportHeader;
  DIDIZ_TRY_VOID(written(out));
  ImportCounters counters;
  DIDIZ_TRY_VOID(walk_import_directory(directory, [&](const fs::path& file) { return import_file(file, out, counters); }));
  out << fmt::format("summary\t\t\t\timported={} skipped={} rejected={}\n", counters.imported, counters.skipped,
                     counters.rejected);
  return written(out);
}

}  // namespace didiz::pypi
