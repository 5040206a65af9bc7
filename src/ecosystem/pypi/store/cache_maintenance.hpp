#pragma once
// The Python index's side of the cache reports and the cache purge: the list
// of stored project pages with their freshness and sizes, and forgetting one
// project of one index.
//
// Both read one snapshot per pass and never parse or copy a page body they do
// not need: the scan reads only each page's header line.
//
// Blocking; async callers use the blocking pool.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ecosystem/pypi/store/store_error.hpp"
#include "index/ecosystem_plugins.hpp"
#include "storage/meta/store.hpp"

namespace didiz::pypi {

// The listing's entry and the family counts are the cache plug-ins' types.
using index::CachedPageEntry;
using index::FamilyRowCount;

// Every stored page in key order, its overlay (when one exists) replacing the
// header's fetch time and lifetime, split by `index_names` in the order given
// (callers pass the configured names longest first). The first row that does
// not decode fails the whole scan.
PypiStoreResult<std::vector<CachedPageEntry>> scan_cached_index_pages(const storage::meta::MetaStore& store,
                                                                      std::span<const std::string> index_names);

struct CachePurgeReport {
  std::string resource;  // the normalised project
  // index_pages, project_records, file_url_records, metadata_records
  std::vector<FamilyRowCount> counts;
  friend bool operator==(const CachePurgeReport&, const CachePurgeReport&) = default;
};

// Forgets what the index cached about the project: page, overlay, project
// row (one project fewer in the count), status, file-URL and publication rows,
// and the metadata rows of the page's metadata-bearing files that no other
// stored page or upload names. Without `apply` only counts. The removals are
// each node's own (nothing is journaled).
PypiStoreResult<CachePurgeReport> purge_cached_resource(const storage::meta::MetaStore& store, std::string_view index,
                                                        std::string_view project, bool apply);

}  // namespace didiz::pypi
