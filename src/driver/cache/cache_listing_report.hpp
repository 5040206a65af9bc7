#pragma once
// The cache listing and size reports (`cache list`, `cache size` and their
// endpoints): tab-separated text over the cached index pages the callers
// collected from the ecosystem drivers and the files of the filesystem blob
// tree. Both are read-only and blocking; both fail with "scan blob files" on
// the S3 backend, whose blobs a blocking report cannot walk (the listing
// after its header and page lines, the size report before writing anything).
//
// Thread-safety: blocking; see cache_maintenance.hpp.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "driver/cache/cache_maintenance.hpp"

namespace didiz::driver::cache {

// One cached index page as a driver's page scan reports it.
struct CachedPageSummary {
  std::string index;
  std::string resource;
  std::string key;
  std::int64_t fetched_at_unix = 0;
  std::optional<std::int64_t> fresh_secs;  // the page's own freshness
  std::uint64_t size_bytes = 0;            // shown and filtered by the listing
  std::uint64_t stored_bytes = 0;          // added up by the size report
};

// The listing's filters.
struct CacheListArgs {
  std::optional<std::string> index;
  std::optional<std::string> resource;
  std::optional<std::string> digest;  // 64 hex digits, compared as given
  bool stale = false;
  std::optional<std::uint64_t> min_age_secs;
  std::optional<std::uint64_t> min_size_bytes;
};

// now - fetched, saturating, and 0 for a page fetched in the future.
std::int64_t cached_page_age(const CachedPageSummary& page, std::int64_t now_unix);
// A page whose effective freshness (its own, else `default_fresh_secs`) is
// below 1, or whose age reached it.
bool cached_page_is_stale(const CachedPageSummary& page, std::int64_t default_fresh_secs, std::int64_t now_unix);

using PageGroups = std::vector<std::vector<CachedPageSummary>>;

// The header, each page passing the filters, then (only without the index,
// resource, stale and minimum-age filters) every blob at a content address
// passing the digest and size filters.
CacheResult<> cache_listing_report(const PageGroups& pages, const storage::blob::BlobBackend& backend,
                                   const CacheListArgs& filters, std::int64_t default_fresh_secs,
                                   std::int64_t now_unix, ReportSink& sink);

// The eight size lines (index_pages, stale_index_pages, index_bytes,
// blob_files, blob_bytes, invalid_blob_paths, stage_files, stage_bytes), then
// the callers' counters in their order.
CacheResult<> cache_size_report(const PageGroups& pages,
                                const std::vector<std::pair<std::string, std::uint64_t>>& counters,
                                const storage::blob::BlobBackend& backend, std::int64_t default_fresh_secs,
                                std::int64_t now_unix, ReportSink& sink);

}  // namespace didiz::driver::cache
