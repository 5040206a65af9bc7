#include "ecosystem/pypi/archive/sdist.hpp"

#include <map>

#include <fmt/format.h>

#include "archive/io.hpp"
#include "archive/names.hpp"
#include "archive/tar.hpp"
#include "archive/zip.hpp"
#include "core/invariant.hpp"
#include "core/text/utf8.hpp"
#include "core/try.hpp"
#include "ecosystem/pypi/core_metadata.hpp"
#include "ecosystem/pypi/unicode_text.hpp"

namespace didiz::pypi {

using archive::ArchiveError;
using archive::ArchiveResult;

namespace {

ArchiveError invalid(std::string detail) { return invalid_sdist(detail); }

struct SdistWalk {
  std::string top_directory;
  std::optional<std::string> pkg_info;
  std::map<std::string, bool, std::less<>> members;  // path -> is directory
  std::uint64_t entry_count = 0;
  std::uint64_t expanded = 0;
  bool has_pyproject = false;
};

bool is_drive_letter_path(std::string_view path) {
  return path.size() >= 2 && ((path[0] >= 'a' && path[0] <= 'z') || (path[0] >= 'A' && path[0] <= 'Z')) &&
         path[1] == ':';
}

// The member path rules: one trailing '/' of a directory dropped, then
// normalised, then no drive letter, then under the top-level directory.
ArchiveResult<std::string> member_path(const SdistWalk& walk, std::string_view raw, bool is_dir) {
  if (is_dir && raw.ends_with('/')) raw.remove_suffix(1);
  auto path = archive::normalize_member_path(raw);
  if (!path) return std::unexpected(ArchiveError::unsafe_member(raw));
  if (is_drive_letter_path(*path)) return std::unexpected(ArchiveError::unsafe_member(*path));
  DIDIZ_TRY_VOID(check_under_top_directory(walk.top_directory, *path, is_dir));
  return path;
}

ArchiveResult<void> store_pkg_info(SdistWalk& walk, std::string bytes) {
  if (walk.pkg_info) return std::unexpected(invalid(fmt::format("multiple {}/PKG-INFO entries found", walk.top_directory)));
  walk.pkg_info = std::move(bytes);
  return {};
}

ArchiveResult<void> record_sdist_member(SdistWalk& walk, const std::string& path, bool is_dir, bool regular_file) {
  if (++walk.entry_count > kMaxDistributionEntries) {
    return std::unexpected(invalid(fmt::format("archive has more than {} entries", kMaxDistributionEntries)));
  }
  if (regular_file && path == walk.top_directory + "/pyproject.toml") walk.has_pyproject = true;
  auto [it, inserted] = walk.members.try_emplace(path, is_dir);
  if (!inserted) return std::unexpected(invalid(detail::duplicate_member_detail(path, it->second, is_dir)));
  return {};
}

ArchiveResult<DistributionInspection> finish_sdist_inspection(SdistWalk& walk) {
  const std::string& top = walk.top_directory;
  if (!walk.has_pyproject) return std::unexpected(invalid(fmt::format("missing required {}/pyproject.toml", top)));
  if (!walk.pkg_info) return std::unexpected(invalid(fmt::format("missing required {}/PKG-INFO", top)));
  if (!core::text::is_valid_utf8(*walk.pkg_info)) return std::unexpected(invalid("PKG-INFO is not valid UTF-8"));
  auto metadata = parse_core_metadata(*walk.pkg_info);
  if (!metadata) return std::unexpected(invalid(fmt::format("malformed PKG-INFO: {}", metadata.error().message())));
  if (!metadata->metadata_version) return std::unexpected(invalid("PKG-INFO is missing Metadata-Version"));
  const std::string& mv = *metadata->metadata_version;

  const std::size_t dot = mv.find('.');
  std::optional<std::uint64_t> major, minor;
  if (dot != std::string::npos) {
    major = detail::parse_decimal_u64(std::string_view(mv).substr(0, dot));
    minor = detail::parse_decimal_u64(std::string_view(mv).substr(dot + 1));
  }
  if (!major || !minor) return std::unexpected(invalid(fmt::format("invalid Metadata-Version {}", mv)));
  if (std::pair(*major, *minor) < std::pair<std::uint64_t, std::uint64_t>(2, 2)) {
    return std::unexpected(invalid(fmt::format("PKG-INFO Metadata-Version {} is older than the required 2.2", mv)));
  }

  DistributionInspection result;
  for (const auto& v : metadata->license_files) {
    if (!walk.members.contains(top + "/" + v)) result.missing_license_files.push_back(v);
  }
  result.metadata = std::move(*walk.pkg_info);
  return result;
}

ArchiveResult<SdistWalk> start_walk(std::string_view filename, DistributionKind kind, std::string_view suffix) {
  auto top = DIDIZ_TRY(sdist_top_directory(filename, kind, suffix));
  SdistWalk walk;
  walk.top_directory = std::move(top);
  return walk;
}

ArchiveResult<std::string> read_tar_member(archive::TarReader& tar, std::uint64_t size) {
  std::string out(static_cast<std::size_t>(size), '\0');
  auto n = DIDIZ_TRY(archive::read_full(tar.data(), out));
  if (n != out.size()) return std::unexpected(ArchiveError::read("unexpected end of file"));
  return out;
}

// A tar link's target must stay under the top-level directory: a hard link
// names a member, a symbolic link is resolved against the member's parent.
ArchiveResult<void> check_tar_link(const SdistWalk& walk, const archive::TarEntry& entry, const std::string& path) {
  if (entry.link_name_from_header && (entry.link_name.empty() || entry.link_name[0] == '\0')) {
    return std::unexpected(invalid(fmt::format("link entry {} is missing its target", path)));
  }
  if (!core::text::is_valid_utf8(entry.link_name)) {
    return std::unexpected(ArchiveError::read("link target is not valid UTF-8"));
  }
  auto target = archive::normalize_member_path(entry.link_name);
  if (!target) return std::unexpected(ArchiveError::unsafe_member(entry.link_name));
  if (is_drive_letter_path(*target)) return std::unexpected(ArchiveError::unsafe_member(*target));
  std::string resolved;
  if (entry.type_flag == '1') {
    resolved = *target;
  } else {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) core::invariant_failed("sdist link paths are validated before link targets");
    resolved = path.substr(0, slash) + "/" + *target;
  }
  const std::string& top = walk.top_directory;
  if (resolved != top && !(resolved.size() > top.size() && resolved.starts_with(top) && resolved[top.size()] == '/')) {
    return std::unexpected(invalid(fmt::format("tar link {} points outside required top-level directory {}", path, top)));
  }
  return {};
}

}  // namespace

ArchiveResult<std::string> sdist_top_directory(std::string_view filename, DistributionKind kind,
                                               std::string_view suffix) {
  auto parsed = parse_distribution_filename(filename);
  if (!parsed) {
    return std::unexpected(invalid(fmt::format("invalid sdist filename {}: {}", filename, parsed.error().debug())));
  }
  if (parsed->kind != kind) return std::unexpected(invalid(fmt::format("{} is not an sdist filename", filename)));
  if (filename.size() < suffix.size() ||
      ascii_lower(filename.substr(filename.size() - suffix.size())) != ascii_lower(suffix)) {
    core::invariant_failed("parse_distribution_filename accepted the sdist suffix");
  }
  const std::string_view stem = filename.substr(0, filename.size() - suffix.size());
  DIDIZ_TRY_VOID(archive::normalize_member_path(stem));
  return std::string(stem);
}

ArchiveResult<void> check_under_top_directory(std::string_view top, std::string_view path, bool is_dir) {
  if (path == top && is_dir) return {};
  if (path.size() > top.size() && path.starts_with(top) && path[top.size()] == '/') return {};
  return std::unexpected(
      invalid(fmt::format("archive entry {} is outside required top-level directory {}", path, top)));
}

ArchiveResult<DistributionInspection> inspect_sdist(std::string_view filename, const std::filesystem::path& file) {
  auto source = DIDIZ_TRY(archive::FileWindow::open(file, 0, std::nullopt));
  auto walk = DIDIZ_TRY(start_walk(filename, DistributionKind::kSdistTarGz, ".tar.gz"));

  archive::TarStream stream(source, /*gzip=*/true);
  archive::TarReader& tar = stream.reader();
  for (;;) {
    auto next = DIDIZ_TRY(tar.next());
    if (!next) break;
    const archive::TarEntry& entry = *next;
    if (!core::text::is_valid_utf8(entry.path)) return std::unexpected(ArchiveError::read("member path is not valid UTF-8"));
    const bool is_dir = entry.type_flag == '5';
    auto path = DIDIZ_TRY(member_path(walk, entry.path, is_dir));

    if (entry.is_regular_file()) {
      DIDIZ_TRY_VOID(detail::add_expanded_size(walk.expanded, entry.size, &invalid_sdist));
      if (path == walk.top_directory + "/PKG-INFO") {
        if (entry.size > kMaxMetadataFileBytes) {
          return std::unexpected(detail::oversized_member(path, entry.size, kMaxMetadataFileBytes, &invalid_sdist));
        }
        auto bytes = DIDIZ_TRY(read_tar_member(tar, entry.size));
        DIDIZ_TRY_VOID(store_pkg_info(walk, std::move(bytes)));
      }
    } else if (entry.type_flag == '1' || entry.type_flag == '2') {
      DIDIZ_TRY_VOID(check_tar_link(walk, entry, path));
    } else if (!is_dir) {
      return std::unexpected(
          invalid(fmt::format("unsupported tar entry {} of type {}", path, std::string(1, entry.type_flag))));
    }
    DIDIZ_TRY_VOID(record_sdist_member(walk, path, is_dir, entry.is_regular_file()));
  }
  return finish_sdist_inspection(walk);
}

ArchiveResult<DistributionInspection> inspect_sdist_zip(std::string_view filename, const std::filesystem::path& file) {
  auto source = DIDIZ_TRY(archive::FileWindow::open(file, 0, std::nullopt));
  auto walk = DIDIZ_TRY(start_walk(filename, DistributionKind::kSdistZip, ".zip"));
  auto zip = DIDIZ_TRY(archive::ZipArchive::open(source));
  DIDIZ_TRY_VOID(detail::scan_duplicate_zip_names(zip, &invalid_sdist));

  std::optional<ArchiveError> failure;
  DIDIZ_TRY_VOID(zip.for_each_entry([&](archive::ZipEntry&& entry) -> ArchiveResult<bool> {
    auto fail = [&](ArchiveError e) {
      failure = std::move(e);
      return false;
    };
    const bool is_dir = entry.is_directory();
    auto path = member_path(walk, entry.name, is_dir);
    if (!path) return fail(path.error());
    const bool is_file = !is_dir && !entry.is_symlink();
    if (is_file) {
      if (auto r = detail::check_expansion_ratio(entry, *path, &invalid_sdist); !r) return fail(r.error());
      if (auto r = detail::add_expanded_size(walk.expanded, entry.uncompressed_size, &invalid_sdist); !r) {
        return fail(r.error());
      }
      if (*path == walk.top_directory + "/PKG-INFO") {
        auto bytes = detail::read_zip_member(zip, entry, *path, kMaxMetadataFileBytes, &invalid_sdist);
        if (!bytes) return fail(bytes.error());
        if (auto r = store_pkg_info(walk, std::move(*bytes)); !r) return fail(r.error());
      }
    }
    if (auto r = record_sdist_member(walk, *path, is_dir, !is_dir); !r) return fail(r.error());
    return true;
  }));
  if (failure) return std::unexpected(*failure);
  return finish_sdist_inspection(walk);
}

ArchiveResult<std::optional<std::string>> distribution_archive_kind(std::string_view filename,
                                                                    const std::filesystem::path& file) {
  const std::string lower = ascii_lower(filename);
  if (!lower.ends_with(".tar.gz") && !lower.ends_with(".tgz")) return std::optional<std::string>();
  auto inspection = DIDIZ_TRY(inspect_sdist(filename, file));
  return std::optional<std::string>(std::move(inspection.metadata));
}

}  // namespace didiz::pypi
