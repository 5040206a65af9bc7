#include "ecosystem/pypi/store/index_keys.hpp"

namespace didiz::pypi {

std::string cache_key(std::string_view index, std::string_view project) {
  std::string key;
  key.reserve(index.size() + 1 + project.size());
  key.append(index).push_back('/');
  key.append(project);
  return key;
}

std::string project_row_key(std::string_view index, std::string_view project) {
  return pypi_row_key(kProjectRowKind, {index, project});
}
std::string project_status_key(std::string_view index, std::string_view project) {
  return pypi_row_key(kProjectStatusRowKind, {index, project});
}
std::string missing_project_key(std::string_view index, std::string_view project) {
  return pypi_row_key(kMissingProjectRowKind, {index, project});
}
std::string project_counters_key(std::string_view index, std::string_view project) {
  return pypi_row_key(kProjectCountersRowKind, {index, project});
}
std::string file_url_key(std::string_view index, std::string_view project, std::string_view digest) {
  return pypi_row_key(kFileUrlRowKind, {index, project, digest});
}
std::string file_url_prefix(std::string_view index, std::string_view project) {
  return pypi_row_prefix(kFileUrlRowKind, {index, project});
}
std::string metadata_record_key(std::string_view wheel_digest) {
  return pypi_row_key(kMetadataRowKind, {wheel_digest});
}
std::string publication_row_key(std::string_view index, std::string_view project, std::string_view digest,
                                std::string_view filename) {
  return pypi_row_key(kPublicationRowKind, {index, project, digest, filename});
}
std::string publication_prefix(std::string_view index, std::string_view project) {
  return pypi_row_prefix(kPublicationRowKind, {index, project});
}
std::string upload_row_key(std::string_view index, std::string_view project, std::string_view filename) {
  return pypi_row_key(kUploadRowKind, {index, project, filename});
}
std::string upload_row_prefix(std::string_view index, std::string_view project) {
  return pypi_row_prefix(kUploadRowKind, {index, project});
}
std::string provenance_row_key(std::string_view index, std::string_view project, std::string_view sha256,
                               std::string_view filename) {
  return pypi_row_key(kProvenanceRowKind, {index, project, sha256, filename});
}
std::string summary_count_key(std::string_view index) { return pypi_row_key(kSummaryCountRowKind, {index}); }
std::string summary_order_prefix(std::string_view index) {
  std::string key = pypi_row_key(kSummaryOrderRowKind, {index});
  key.push_back('\0');
  return key;
}
std::string active_version_key(std::string_view index, std::string_view project, std::string_view digest,
                               std::string_view filename) {
  return pypi_row_key(kActiveVersionRowKind, {index, project, "active", digest, filename});
}
std::string active_version_prefix(std::string_view index, std::string_view project) {
  return pypi_row_prefix(kActiveVersionRowKind, {index, project, "active"});
}

std::optional<std::pair<std::string_view, std::string_view>> split_index_project_key(std::string_view key) {
  if (key.size() < kPypiKindPrefixSize || !key.starts_with(std::string_view("pypi\0", 5)) || key[6] != '\0') {
    return std::nullopt;
  }
  const char kind = key[5];
  std::string_view rest = key.substr(kPypiKindPrefixSize);
  switch (kind) {
    case kProjectRowKind:
    case kCachedPageRowKind:
    case kFreshnessOverlayRowKind:
      break;
    case kUploadRowKind:
    case kOverrideRowKind:
    case kReleaseMetadataRowKind: {
      auto last = rest.rfind('/');
      if (last == std::string_view::npos) return std::nullopt;
      rest = rest.substr(0, last);
      break;
    }
    default:
      return std::nullopt;
  }
  auto slash = rest.rfind('/');
  if (slash == std::string_view::npos || slash == 0 || slash + 1 == rest.size()) return std::nullopt;
  return std::pair{rest.substr(0, slash), rest.substr(slash + 1)};
}

std::pair<std::string, std::string> split_cached_page_key(std::string_view key, std::span<const std::string> names) {
  for (const auto& name : names) {
    if (key.size() > name.size() && key.starts_with(name) && key[name.size()] == '/') {
      return {name, std::string(key.substr(name.size() + 1))};
    }
  }
  auto slash = key.find('/');
  if (slash == std::string_view::npos) return {std::string(key), std::string()};
  return {std::string(key.substr(0, slash)), std::string(key.substr(slash + 1))};
}

std::pair<std::string, std::string> split_index_key(std::string_view rest, std::span<const std::string> names) {
  // Two names of one length cannot both be followed by "/" at the same place,
  // so the longest match is unique.
  const std::string* best = nullptr;
  for (const auto& name : names) {
    if (rest.size() > name.size() && rest.starts_with(name) && rest[name.size()] == '/' &&
        (!best || name.size() > best->size())) {
      best = &name;
    }
  }
  if (best) return split_cached_page_key(rest, std::span<const std::string>(best, 1));
  return split_cached_page_key(rest, {});
}

bool has_three_key_parts(std::string_view rest) { return split_three_key_parts(rest).has_value(); }

std::optional<ThreeKeyParts> split_three_key_parts(std::string_view rest) {
  const std::size_t first = rest.find('/');
  if (first == std::string_view::npos || first == 0) return std::nullopt;
  const std::size_t second = rest.find('/', first + 1);
  if (second == std::string_view::npos || second == first + 1 || second + 1 == rest.size()) return std::nullopt;
  return ThreeKeyParts{rest.substr(0, first), rest.substr(first + 1, second - first - 1), rest.substr(second + 1)};
}

}  // namespace didiz::pypi
