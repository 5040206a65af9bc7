#include "ecosystem/pypi/archive/wheel.hpp"

#include <map>

#include <fmt/format.h>

#include "archive/io.hpp"
#include "archive/names.hpp"
#include "archive/zip.hpp"
#include "core/invariant.hpp"
#include "core/text/utf8.hpp"
#include "core/try.hpp"
#include "ecosystem/pypi/core_metadata.hpp"
#include "ecosystem/pypi/filename.hpp"
#include "ecosystem/pypi/project_name.hpp"
#include "ecosystem/pypi/unicode_text.hpp"

namespace didiz::pypi {

using archive::ArchiveError;
using archive::ArchiveResult;

namespace {

ArchiveError invalid(std::string detail) { return invalid_wheel(detail); }

std::string replace_dashes(std::string text) {
  for (char& c : text) {
    if (c == '-') c = '_';
  }
  return text;
}

std::string join(const std::set<std::string>& items) {
  std::string out;
  for (const auto& s : items) {
    if (!out.empty()) out += ", ";
    out += s;
  }
  return out;
}

bool is_tag_part(std::string_view part) {
  if (part.empty()) return false;
  for (char c : part) {
    if (!is_ascii_alnum(c) && c != '_') return false;
  }
  return true;
}

// Lines split at "\n", a "\r" before it dropped.
std::vector<std::string_view> text_lines(std::string_view text) {
  std::vector<std::string_view> lines = split_at(text, '\n');
  for (auto& line : lines) {
    if (line.ends_with('\r')) line.remove_suffix(1);
  }
  return lines;
}

// Script names are what a shell runs: Unicode letters and digits, '-', '.',
// '_'.
bool is_script_name(std::string_view name) {
  std::size_t at = 0;
  while (at < name.size()) {
    auto cp = core::text::decode_utf8(name.substr(at));
    if (!cp) return false;
    const char32_t c = cp->value;
    if (!(c == '-' || c == '.' || c == '_' || is_alphanumeric(c))) return false;
    at += cp->length;
  }
  return true;
}

}  // namespace

ArchiveResult<ExpectedWheelNames> expected_wheel_names(std::string_view filename) {
  auto parsed = parse_distribution_filename(filename);
  if (!parsed) {
    return std::unexpected(invalid(fmt::format("invalid wheel filename {}: {}", filename, parsed.error().debug())));
  }
  if (parsed->kind != DistributionKind::kWheel) {
    return std::unexpected(invalid(fmt::format("{} is not a wheel filename", filename)));
  }
  ExpectedWheelNames names;
  names.normalized_name = parsed->normalized_name;
  names.version = parsed->version;
  names.dist_info_name = fmt::format("{}-{}.dist-info", replace_dashes(names.normalized_name),
                                     replace_dashes(names.version->to_string()));
  const std::string_view stem = filename.substr(0, filename.size() >= 4 ? filename.size() - 4 : 0);
  const std::vector<std::string_view> fields = split_at(stem, '-');
  if (fields.size() == 6) names.build_tag = std::string(fields[2]);
  if (fields.size() >= 3) {
    const auto pythons = split_at(fields[fields.size() - 3], '.');
    const auto abis = split_at(fields[fields.size() - 2], '.');
    const auto platforms = split_at(fields[fields.size() - 1], '.');
    for (auto py : pythons) {
      for (auto abi : abis) {
        for (auto platform : platforms) names.tags.insert(fmt::format("{}-{}-{}", py, abi, platform));
      }
    }
  }
  return names;
}

std::vector<std::string> wheel_header_values(std::string_view text, std::string_view name) {
  std::vector<std::string> values;
  for (std::string_view line : text_lines(text)) {
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    if (colon != name.size() || ascii_lower(line.substr(0, colon)) != ascii_lower(name)) continue;
    values.emplace_back(trim_white_space(line.substr(colon + 1)));
  }
  return values;
}

ArchiveResult<void> check_wheel_build_tag(const std::optional<std::string>& build_tag,
                                          const std::vector<std::string>& values) {
  if (values.size() >= 2) return std::unexpected(invalid("WHEEL must contain at most one Build field"));
  if (build_tag) {
    if (values.empty()) {
      return std::unexpected(invalid(fmt::format("WHEEL is missing Build field for filename build tag {}", *build_tag)));
    }
    if (values[0] != *build_tag) {
      return std::unexpected(invalid(
          fmt::format("WHEEL Build field {} does not match filename build tag {}", values[0], *build_tag)));
    }
  } else if (values.size() == 1) {
    return std::unexpected(invalid("WHEEL contains a Build field, but the filename has no build tag"));
  }
  return {};
}

ArchiveResult<void> check_wheel_file(std::string_view wheel_bytes, const ExpectedWheelNames& expected) {
  if (!core::text::is_valid_utf8(wheel_bytes)) return std::unexpected(invalid("WHEEL is not valid UTF-8"));

  const auto versions = wheel_header_values(wheel_bytes, "Wheel-Version");
  if (versions.size() != 1) return std::unexpected(invalid("WHEEL must contain exactly one Wheel-Version field"));
  std::vector<std::uint64_t> parts;
  for (auto part : split_at(versions[0], '.')) {
    auto n = detail::parse_decimal_u64(part);
    if (!n) return std::unexpected(invalid(fmt::format("invalid Wheel-Version {}", versions[0])));
    parts.push_back(*n);
  }
  if (parts.size() < 2) return std::unexpected(invalid(fmt::format("invalid Wheel-Version {}", versions[0])));
  if (parts[0] > 1) {
    return std::unexpected(invalid(
        fmt::format("Wheel-Version {} is newer than supported major version {}", fmt::join(parts, "."), 1)));
  }

  const auto purelib = wheel_header_values(wheel_bytes, "Root-Is-Purelib");
  if (purelib.size() != 1) return std::unexpected(invalid("WHEEL must contain exactly one Root-Is-Purelib field"));
  const std::string flag = ascii_lower(purelib[0]);
  if (flag != "true" && flag != "false") {
    return std::unexpected(invalid(fmt::format("Root-Is-Purelib has invalid value {}", purelib[0])));
  }

  if (auto st = check_wheel_build_tag(expected.build_tag, wheel_header_values(wheel_bytes, "Build")); !st) return st;

  const auto tag_values = wheel_header_values(wheel_bytes, "Tag");
  if (tag_values.empty()) return std::unexpected(invalid("WHEEL must contain at least one Tag field"));
  std::set<std::string> tags;
  for (const auto& value : tag_values) {
    const auto pieces = split_at(value, '-');
    if (pieces.size() != 3 || !is_tag_part(pieces[0]) || !is_tag_part(pieces[1]) || !is_tag_part(pieces[2])) {
      return std::unexpected(invalid(fmt::format("invalid WHEEL Tag {}", value)));
    }
    tags.insert(value);
  }
  if (tags != expected.tags) {
    return std::unexpected(invalid(fmt::format("WHEEL Tag fields do not match filename tags; expected {}, got {}",
                                               join(expected.tags), join(tags))));
  }
  return {};
}

ArchiveResult<void> check_entry_points(std::string_view bytes) {
  if (!core::text::is_valid_utf8(bytes)) return std::unexpected(invalid("entry_points.txt is not valid UTF-8"));
  std::optional<std::string> section;
  std::size_t number = 0;
  for (std::string_view line : text_lines(bytes)) {
    ++number;
    const std::string_view trimmed = trim_white_space(line);
    if (trimmed.empty() || trimmed.starts_with('#') || trimmed.starts_with(';')) continue;
    if (line.starts_with(' ') || line.starts_with('\t')) {
      if (!section) {
        return std::unexpected(invalid(fmt::format("entry_points.txt continuation on line {} has no section", number)));
      }
      continue;
    }
    if (trimmed.starts_with('[') && trimmed.ends_with(']') && trimmed.size() >= 2) {
      const std::string_view name = trim_white_space(trimmed.substr(1, trimmed.size() - 2));
      if (name.empty()) {
        return std::unexpected(invalid(fmt::format("entry_points.txt has an empty section on line {}", number)));
      }
      section = std::string(name);
      continue;
    }
    const std::size_t eq = trimmed.find('=');
    if (eq == std::string_view::npos) {
      return std::unexpected(invalid(fmt::format("entry_points.txt line {} is not a key=value entry", number)));
    }
    const std::string_view name = trim_white_space(trimmed.substr(0, eq));
    if (name.empty()) {
      return std::unexpected(invalid(fmt::format("entry_points.txt line {} has an empty entry point name", number)));
    }
    if (!section) {
      return std::unexpected(invalid(fmt::format("entry_points.txt entry on line {} has no section", number)));
    }
    if ((*section == "console_scripts" || *section == "gui_scripts") && !is_script_name(name)) {
      return std::unexpected(invalid(
          fmt::format("entry_points.txt has invalid entry point name {} in section {}", name, *section)));
    }
  }
  return {};
}

std::vector<std::string> missing_wheel_license_files(std::string_view metadata, std::string_view dist_info,
                                                     const WheelMembers& members) {
  std::vector<std::string> missing;
  auto parsed = parse_core_metadata(core::text::utf8_lossy(metadata));
  if (!parsed) return missing;
  for (const auto& v : parsed->license_files) {
    if (!members.contains(fmt::format("{}/licenses/{}", dist_info, v))) missing.push_back(v);
  }
  return missing;
}

ArchiveResult<DistributionInspection> inspect_wheel(std::string_view filename, const std::filesystem::path& file) {
  auto source = DIDIZ_TRY(archive::FileWindow::open(file, 0, std::nullopt));
  auto expected = DIDIZ_TRY(expected_wheel_names(filename));
  auto zip = DIDIZ_TRY(archive::ZipArchive::open(source));
  DIDIZ_TRY_VOID(detail::scan_duplicate_zip_names(zip, &invalid_wheel));
  if (zip.entry_count() > kMaxDistributionEntries) {
    return std::unexpected(invalid(fmt::format("archive has more than {} entries", kMaxDistributionEntries)));
  }

  WheelMembers members;
  // The zip index by stored name: the required files are read by the names
  // the wheel stores, as installers do.
  std::map<std::string, archive::ZipEntry, std::less<>> by_name;
  std::set<std::string> candidates;
  std::uint64_t expanded = 0;
  std::optional<ArchiveError> failure;
  DIDIZ_TRY_VOID(zip.for_each_entry([&](archive::ZipEntry&& entry) -> ArchiveResult<bool> {
    auto fail = [&](ArchiveError e) {
      failure = std::move(e);
      return false;
    };
    std::string_view name = entry.name;
    const bool is_dir = entry.is_directory();
    if (name.ends_with('/')) name.remove_suffix(1);
    auto path = archive::normalize_member_path(name);
    if (!path) return fail(ArchiveError::unsafe_member(name));
    if (auto r = detail::check_expansion_ratio(entry, *path, &invalid_wheel); !r) return fail(r.error());
    if (auto r = detail::add_expanded_size(expanded, entry.uncompressed_size, &invalid_wheel); !r) {
      return fail(r.error());
    }
    const std::string_view first = std::string_view(*path).substr(0, path->find('/'));
    if (first.size() >= 10 && first.ends_with(".dist-info")) candidates.emplace(first);
    by_name.try_emplace(entry.name, entry);
    if (!is_dir && !entry.is_symlink()) members.insert_or_assign(std::move(*path), std::move(entry));
    return true;
  }));
  if (failure) return std::unexpected(*failure);

  if (candidates.empty()) return std::unexpected(invalid("missing .dist-info directory"));
  if (candidates.size() > 1) {
    return std::unexpected(invalid(fmt::format("multiple .dist-info directories found: {}", join(candidates))));
  }
  const std::string dist_info = *candidates.begin();
  {
    std::string_view stem = dist_info;
    if (!stem.ends_with(".dist-info")) core::invariant_failed("dist-info directory ends with .dist-info");
    stem.remove_suffix(10);
    const std::size_t dash = stem.rfind('-');
    bool matches = dash != std::string_view::npos;
    if (matches) matches = normalize_project_name(stem.substr(0, dash)) == expected.normalized_name;
    if (matches) {
      auto version = parse_pep440_version(stem.substr(dash + 1));
      matches = version && **version == *expected.version;
    }
    if (!matches) {
      return std::unexpected(invalid(
          fmt::format(".dist-info directory {} does not match expected {}", dist_info, expected.dist_info_name)));
    }
  }

  const std::string metadata_path = dist_info + "/METADATA";
  const std::string wheel_path = dist_info + "/WHEEL";
  const std::string record_path = dist_info + "/RECORD";
  for (const std::string* required : {&metadata_path, &wheel_path, &record_path}) {
    if (!members.contains(*required)) return std::unexpected(invalid(fmt::format("missing required {}", *required)));
  }
  auto read_wheel_member = [&](const std::string& name, std::uint64_t limit) -> ArchiveResult<std::string> {
    auto found = by_name.find(name);
    if (found == by_name.end()) return std::unexpected(ArchiveError::read("specified file not found in archive"));
    return detail::read_zip_member(zip, found->second, name, limit, &invalid_wheel);
  };

  auto metadata = DIDIZ_TRY(read_wheel_member(metadata_path, kMaxMetadataFileBytes));
  auto wheel = DIDIZ_TRY(read_wheel_member(wheel_path, kMaxMetadataFileBytes));
  DIDIZ_TRY_VOID(check_wheel_file(wheel, expected));
  auto record = DIDIZ_TRY(read_wheel_member(record_path, kMaxRecordBytes));
  DIDIZ_TRY_VOID(parse_wheel_record(zip, members, record, record_path, dist_info));

  const std::string entry_points_path = dist_info + "/entry_points.txt";
  if (members.contains(entry_points_path)) {
    auto entry_points = DIDIZ_TRY(read_wheel_member(entry_points_path, kMaxEntryPointsBytes));
    DIDIZ_TRY_VOID(check_entry_points(entry_points));
  }

  DistributionInspection result;
  result.missing_license_files = missing_wheel_license_files(metadata, dist_info, members);
  result.metadata = std::move(metadata);
  return result;
}

}  // namespace didiz::pypi
