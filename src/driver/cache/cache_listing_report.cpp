#include "driver/cache/cache_listing_report.hpp"

#include <limits>

#include "core/try.hpp"
#include "storage/blob/stage.hpp"
#include "storage/blob/store.hpp"

namespace didiz::driver::cache {

namespace sb = storage::blob;

namespace {

constexpr std::string_view kListingHeader = "kind\tindex\tresource\tdigest\tage_secs\tfresh_secs\tstale\tsize_bytes\tkey\n";

CacheResult<> write_line(ReportSink& sink, const std::string& line) {
  if (auto w = sink.write(line); !w) return std::unexpected(CacheMaintenanceError::write(w.error()));
  return {};
}

bool page_passes(const CachedPageSummary& page, const CacheListArgs& f, std::int64_t age, bool stale) {
  if (f.index && *f.index != page.index) return false;
  if (f.resource && *f.resource != page.resource) return false;
  if (f.stale && !stale) return false;
  if (f.min_age_secs && static_cast<std::uint64_t>(age) < *f.min_age_secs) return false;
  if (f.min_size_bytes && page.size_bytes < *f.min_size_bytes) return false;
  return true;
}

std::string page_line(const CachedPageSummary& page, std::int64_t age, bool stale) {
  const std::string fresh = page.fresh_secs ? std::to_string(*page.fresh_secs) : "-";
  return "index\t" + page.index + "\t" + page.resource + "\t\t" + std::to_string(age) + "\t" + fresh + "\t" +
         (stale ? "true" : "false") + "\t" + std::to_string(page.size_bytes) + "\t" + page.key + "\n";
}

}  // namespace

std::int64_t cached_page_age(const CachedPageSummary& page, std::int64_t now_unix) {
  std::int64_t age = 0;
  if (__builtin_sub_overflow(now_unix, page.fetched_at_unix, &age)) {
    age = now_unix < 0 ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
  }
  return age < 0 ? 0 : age;
}

bool cached_page_is_stale(const CachedPageSummary& page, std::int64_t default_fresh_secs, std::int64_t now_unix) {
  const std::int64_t fresh = page.fresh_secs.value_or(default_fresh_secs);
  return fresh < 1 || cached_page_age(page, now_unix) >= fresh;
}

CacheResult<> cache_listing_report(const PageGroups& pages, const sb::BlobBackend& backend,
                                   const CacheListArgs& filters, std::int64_t default_fresh_secs,
                                   std::int64_t now_unix, ReportSink& sink) {
  DIDIZ_TRY_VOID(write_line(sink, std::string(kListingHeader)));
  for (const auto& group : pages) {
    for (const auto& page : group) {
      const std::int64_t age = cached_page_age(page, now_unix);
      const bool stale = cached_page_is_stale(page, default_fresh_secs, now_unix);
      if (!page_passes(page, filters, age, stale)) continue;
      if (auto w = sink.write(page_line(page, age, stale)); !w) {
        return std::unexpected(CacheMaintenanceError::page_output(w.error()));
      }
    }
  }
  // Blobs belong to no index or resource and have no age: page filters hide them.
  if (filters.index || filters.resource || filters.stale || filters.min_age_secs) return {};
  if (backend.is_s3()) return std::unexpected(blob_scan_on_s3());
  const sb::FileBlobStore& files = *backend.staging();
  return walk_blob_files(files.root(), [&](const std::filesystem::path& path, const struct stat& st) -> CacheResult<> {
    auto digest = sb::blob_digest_from_path(files.root(), path);
    if (!digest) return {};
    if (filters.digest && *filters.digest != *digest) return {};
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (filters.min_size_bytes && size < *filters.min_size_bytes) return {};
    auto w = sink.write("blob\t\t\t" + *digest + "\t-\t-\t-\t" + std::to_string(size) + "\t" + path.string() + "\n");
    if (!w) return std::unexpected(blob_scan_io(std::move(w.error())));
    return {};
  });
}

CacheResult<> cache_size_report(const PageGroups& pages,
                                const std::vector<std::pair<std::string, std::uint64_t>>& counters,
                                const sb::BlobBackend& backend, std::int64_t default_fresh_secs,
                                std::int64_t now_unix, ReportSink& sink) {
  if (backend.is_s3()) return std::unexpected(blob_scan_on_s3());
  std::uint64_t index_pages = 0, stale_pages = 0, index_bytes = 0;
  for (const auto& group : pages) {
    for (const auto& page : group) {
      ++index_pages;
      if (cached_page_is_stale(page, default_fresh_secs, now_unix)) ++stale_pages;
      index_bytes += page.stored_bytes;
    }
  }
  const sb::FileBlobStore& files = *backend.staging();
  std::uint64_t blob_files = 0, blob_bytes = 0, invalid = 0;
  DIDIZ_TRY_VOID(walk_blob_files(files.root(), [&](const std::filesystem::path& path, const struct stat& st) -> CacheResult<> {
    ++blob_files;
    blob_bytes += static_cast<std::uint64_t>(st.st_size);
    if (!sb::blob_digest_from_path(files.root(), path)) ++invalid;
    return {};
  }));
  auto staged = sb::count_stage_files(files.root());
  if (!staged) return std::unexpected(CacheMaintenanceError::blob_stages(staged.error()));
  const std::uint64_t stage_files = staged->files, stage_bytes = staged->bytes;
  const std::pair<std::string_view, std::uint64_t> lines[] = {
      {"index_pages", index_pages}, {"stale_index_pages", stale_pages}, {"index_bytes", index_bytes},
      {"blob_files", blob_files},   {"blob_bytes", blob_bytes},         {"invalid_blob_paths", invalid},
      {"stage_files", stage_files}, {"stage_bytes", stage_bytes}};
  for (const auto& [name, value] : lines) {
    DIDIZ_TRY_VOID(write_line(sink, std::string(name) + "\t" + std::to_string(value) + "\n"));
  }
  for (const auto& [name, value] : counters) {
    DIDIZ_TRY_VOID(write_line(sink, name + "\t" + std::to_string(value) + "\n"));
  }
  return {};
}

}  // namespace didiz::driver::cache
