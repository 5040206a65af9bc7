#pragma once
// Keys of the Python index's rows, one builder per row kind, the scan prefixes
// over them, and the rules that take a stored key apart again.
//
// A cache key is the index name, "/", and the normalised project name; index
// names may themselves hold "/", so the splitters below differ on purpose:
// split_index_project_key splits from the right (the parts after the index
// never hold "/"), while split_cached_page_key and split_index_key compare the
// key against the configured names.
//
// Pure functions; safe from any thread.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "ecosystem/pypi/store/row_key.hpp"

namespace didiz::pypi {

// The families that inventories report by name, in the order they list them.
struct PypiRowFamily {
  char kind;
  std::string_view name;
};
inline constexpr PypiRowFamily kPypiRowFamilies[] = {
    {kCachedPageRowKind, "index_pages"},          {kProjectRowKind, "project_records"},
    {kFileUrlRowKind, "file_url_records"},        {kMetadataRowKind, "metadata_records"},
    {kPublicationRowKind, "publication_records"}, {kUploadRowKind, "upload_records"},
    {kOverrideRowKind, "override_records"},       {kProvenanceRowKind, "provenance_records"},
    {kSummaryCountRowKind, "summary_count_records"}, {kSummaryOrderRowKind, "summary_order_records"},
};

// index "/" project: the name of a cached page and of its freshness overlay.
std::string cache_key(std::string_view index, std::string_view project);

std::string project_row_key(std::string_view index, std::string_view project);
std::string project_status_key(std::string_view index, std::string_view project);
std::string missing_project_key(std::string_view index, std::string_view project);
std::string project_counters_key(std::string_view index, std::string_view project);
std::string file_url_key(std::string_view index, std::string_view project, std::string_view digest);
std::string file_url_prefix(std::string_view index, std::string_view project);
std::string metadata_record_key(std::string_view wheel_digest);
std::string publication_row_key(std::string_view index, std::string_view project, std::string_view digest,
                                std::string_view filename);
std::string publication_prefix(std::string_view index, std::string_view project);
std::string upload_row_key(std::string_view index, std::string_view project, std::string_view filename);
std::string upload_row_prefix(std::string_view index, std::string_view project);
// The third part is the file's sha256: the writer of hosted uploads and every
// reader key provenance rows by the digest.
std::string provenance_row_key(std::string_view index, std::string_view project, std::string_view sha256,
                               std::string_view filename);
std::string summary_count_key(std::string_view index);
// "pypi\0w\0" index NUL: every summary order row of the index begins with it.
std::string summary_order_prefix(std::string_view index);
std::string active_version_key(std::string_view index, std::string_view project, std::string_view digest,
                               std::string_view filename);
// index "/" project "/active/": every active version row of the project.
std::string active_version_prefix(std::string_view index, std::string_view project);

// The index and project of a full key of kind p, i or h (rest split at its last
// "/") or u, o or b (rest split at its last two "/"; the name may be empty);
// index and project non-empty. None for any other kind or shape.
std::optional<std::pair<std::string_view, std::string_view>> split_index_project_key(std::string_view key);

// True when `rest` (a key after its family prefix) splits at "/" into an
// index, a project and a remainder, all three non-empty; the remainder may
// hold further "/".
bool has_three_key_parts(std::string_view rest);
// The same split answering the parts: index, project and the remainder.
struct ThreeKeyParts {
  std::string_view index, project, rest;
};
std::optional<ThreeKeyParts> split_three_key_parts(std::string_view rest);

// (index, rest) of a cache key: the first of `names`, in the order given, that
// the key starts with followed by "/" and more; else the split at the first
// "/"; else (whole key, "").
std::pair<std::string, std::string> split_cached_page_key(std::string_view key, std::span<const std::string> names);
// As split_cached_page_key, the longest matching configured name winning
// whatever the order of `names`, so the rows of an index a/b are never
// attributed to an index a.
std::pair<std::string, std::string> split_index_key(std::string_view rest, std::span<const std::string> names);

}  // namespace didiz::pypi
