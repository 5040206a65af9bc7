#include "ecosystem/pypi/filename.hpp"

#include <array>
#include <vector>

#include "core/quote.hpp"
#include "ecosystem/pypi/project_name.hpp"
#include "ecosystem/pypi/unicode_text.hpp"

namespace didiz::pypi {
namespace {

bool is_tag_char(char c) { return is_ascii_alnum(c) || c == '.' || c == '_'; }
bool is_build_char(char c) { return is_ascii_alnum(c) || c == '.'; }

bool ends_with_ignoring_case(std::string_view text, std::string_view suffix) {
  if (text.size() < suffix.size()) return false;
  const auto tail = text.substr(text.size() - suffix.size());
  for (std::size_t i = 0; i < suffix.size(); ++i) {
    if (ascii_lower(tail[i]) != suffix[i]) return false;
  }
  return true;
}

std::vector<std::string_view> split_dashes(std::string_view stem) { return split_at(stem, '-'); }

// The lenient extractors' view of a name: its stem and whether the suffix
// was a source archive or a wheel/egg.
struct LenientName {
  std::string_view stem;
  bool sdist_like;
};

std::optional<LenientName> lenient_split(std::string_view filename) {
  if (filename.size() < 4) return std::nullopt;
  static constexpr std::array<std::string_view, 6> kSdist = {".tar.gz", ".tgz", ".tar.bz2", ".tar.xz", ".tar.z", ".zip"};
  for (auto suffix : kSdist)
    if (ends_with_ignoring_case(filename, suffix)) return LenientName{filename.substr(0, filename.size() - suffix.size()), true};
  for (std::string_view suffix : {std::string_view(".whl"), std::string_view(".egg")})
    if (ends_with_ignoring_case(filename, suffix)) return LenientName{filename.substr(0, filename.size() - suffix.size()), false};
  return std::nullopt;
}

}  // namespace

std::string_view distribution_package_type(DistributionKind kind) {
  return kind == DistributionKind::kWheel ? "wheel" : "sdist";
}

std::string DistributionFilenameError::message() const {
  switch (kind_) {
    case Kind::kUnsupportedExtension: return "accepted upload formats are .whl, .tar.gz, and .zip";
    case Kind::kLegacyEgg: return "legacy .egg uploads are not accepted; upload a wheel or .tar.gz sdist";
    case Kind::kInvalidWheelShape:
      return "wheel filenames must use distribution-version(-build tag)?-python tag-abi tag-platform tag.whl";
    case Kind::kInvalidSdistShape: return "sdist filenames must use name-version.tar.gz";
    case Kind::kInvalidName:
      return "distribution name component " + core::debug_quote(payload_) + " is not a valid PyPA project name";
    case Kind::kInvalidVersion: return "version component " + core::debug_quote(payload_) + " is not a PEP 440 version";
    case Kind::kInvalidTag:
      return "wheel build/tag component " + core::debug_quote(payload_) + " contains invalid characters";
  }
  return {};
}

std::string DistributionFilenameError::debug() const {
  switch (kind_) {
    case Kind::kUnsupportedExtension: return "UnsupportedExtension";
    case Kind::kLegacyEgg: return "LegacyEgg";
    case Kind::kInvalidWheelShape: return "InvalidWheelShape";
    case Kind::kInvalidSdistShape: return "InvalidSdistShape";
    case Kind::kInvalidName: return "InvalidName(" + core::debug_quote(payload_) + ")";
    case Kind::kInvalidVersion: return "InvalidVersion(" + core::debug_quote(payload_) + ")";
    case Kind::kInvalidTag: return "InvalidTag(" + core::debug_quote(payload_) + ")";
  }
  return {};
}

std::expected<DistributionFilename, DistributionFilenameError> parse_distribution_filename(std::string_view filename) {
  using Kind = DistributionFilenameError::Kind;
  auto fail = [](Kind kind, std::string_view payload = {}) {
    return std::unexpected(DistributionFilenameError(kind, std::string(payload)));
  };
  if (filename.size() < 4) return fail(Kind::kUnsupportedExtension);
  if (ends_with_ignoring_case(filename, ".egg")) return fail(Kind::kLegacyEgg);

  DistributionFilename out;
  std::string_view name;
  std::string_view version;
  std::array<std::string_view, 3> tags;  // python, ABI, platform
  if (filename.ends_with(".whl")) {
    out.kind = DistributionKind::kWheel;
    const auto fields = split_dashes(filename.substr(0, filename.size() - 4));
    if (fields.size() == 5) {
      tags = {fields[2], fields[3], fields[4]};
    } else if (fields.size() == 6) {
      const std::string_view build = fields[2];
      if (build.empty()) return fail(Kind::kInvalidWheelShape);
      if (!(build.front() >= '0' && build.front() <= '9')) return fail(Kind::kInvalidTag, build);
      for (char c : build)
        if (!is_build_char(c)) return fail(Kind::kInvalidTag, build);
      tags = {fields[3], fields[4], fields[5]};
    } else {
      return fail(Kind::kInvalidWheelShape);
    }
    name = fields[0];
    version = fields[1];
  } else {
    std::string_view stem;
    if (filename.size() >= 7 && filename.ends_with(".tar.gz")) {
      out.kind = DistributionKind::kSdistTarGz;
      stem = filename.substr(0, filename.size() - 7);
    } else if (filename.ends_with(".zip")) {
      out.kind = DistributionKind::kSdistZip;
      stem = filename.substr(0, filename.size() - 4);
    } else {
      return fail(Kind::kUnsupportedExtension);
    }
    const std::size_t dash = stem.rfind('-');
    if (dash == std::string_view::npos) return fail(Kind::kInvalidSdistShape);
    name = stem.substr(0, dash);
    version = stem.substr(dash + 1);
  }

  if (!is_valid_project_name(name)) return fail(Kind::kInvalidName, name);
  if (out.kind == DistributionKind::kWheel) {
    for (std::string_view tag : tags) {
      bool ok = !tag.empty();
      for (char c : tag) ok = ok && is_tag_char(c);
      if (!ok) return fail(Kind::kInvalidTag, tag);
    }
  }
  auto parsed = parse_pep440_version(version);
  if (!parsed) return fail(Kind::kInvalidVersion, version);

  out.name = std::string(name);
  out.normalized_name = normalize_project_name(name);
  out.version = std::move(*parsed);
  if (out.kind == DistributionKind::kWheel) {
    out.python_tag = std::string(tags[0]);
    out.platform_tag = std::string(tags[2]);
  }
  return out;
}

std::optional<std::string_view> distribution_filename_project(std::string_view filename) {
  const auto split = lenient_split(filename);
  if (!split) return std::nullopt;
  const std::size_t dash = split->sdist_like ? split->stem.rfind('-') : split->stem.find('-');
  if (dash == std::string_view::npos || dash == 0) return std::nullopt;
  return split->stem.substr(0, dash);
}

std::optional<std::string_view> distribution_filename_version_part(std::string_view filename) {
  const auto split = lenient_split(filename);
  if (!split) return std::nullopt;
  std::string_view part;
  if (split->sdist_like) {
    const std::size_t dash = split->stem.rfind('-');
    if (dash == std::string_view::npos) return std::nullopt;
    part = split->stem.substr(dash + 1);
  } else {
    const auto fields = split_dashes(split->stem);
    if (fields.size() < 2) return std::nullopt;
    part = fields[1];
  }
  if (part.empty()) return std::nullopt;
  return part;
}

std::optional<std::string_view> distribution_filename_version(std::string_view filename) {
  const auto split = lenient_split(filename);
  if (!split || !split->sdist_like) return distribution_filename_version_part(filename);
  const std::string_view stem = split->stem;
  const std::size_t last = stem.rfind('-');
  if (last == std::string_view::npos || last + 1 == stem.size()) return std::nullopt;
  // If some earlier "-" also splits the stem into a valid name and a version,
  // the name is ambiguous and no version can be trusted. Once a byte outside
  // the name alphabet has passed, no longer prefix can be a name.
  if (stem.empty() || !is_ascii_alnum(stem.front())) return stem.substr(last + 1);
  for (std::size_t i = 1; i < last; ++i) {
    const char c = stem[i];
    if (c == '-' && is_ascii_alnum(stem[i - 1]) && Version::parse(stem.substr(i + 1))) return std::nullopt;
    if (!is_ascii_alnum(c) && c != '-' && c != '.' && c != '_') break;
  }
  return stem.substr(last + 1);
}

std::string_view distribution_python_version(std::string_view filename) {
  if (!ends_with_ignoring_case(filename, ".whl")) return "source";
  const auto fields = split_dashes(filename.substr(0, filename.size() - 4));
  if (fields.size() != 5 && fields.size() != 6) return "source";
  return fields[fields.size() - 3];
}

}  // namespace didiz::pypi
