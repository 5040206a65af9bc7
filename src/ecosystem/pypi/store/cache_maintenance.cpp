#include "ecosystem/pypi/store/cache_maintenance.hpp"

#include <map>
#include <set>

#include "core/try.hpp"
#include "ecosystem/pypi/cache/cached_page.hpp"
#include "ecosystem/pypi/cache/page_rows.hpp"
#include "ecosystem/pypi/project_name.hpp"
#include "ecosystem/pypi/store/cached_pages.hpp"
#include "ecosystem/pypi/store/index_keys.hpp"
#include "ecosystem/pypi/store/page_digests.hpp"
#include "ecosystem/pypi/store/pypi_commit.hpp"
#include "ecosystem/pypi/store/summary_rows.hpp"
#include "storage/meta/tables.hpp"

namespace didiz::pypi {

using storage::meta::DriverTransaction;
using storage::meta::MetaError;
using storage::meta::MetaResult;
using storage::meta::MetaStatus;
using storage::meta::MetaStore;
using storage::meta::Table;
namespace tables = storage::meta::tables;

namespace {

PypiStoreError message(std::string text) { return {std::move(text)}; }

// Walks the rows under `prefix` of one read snapshot; `fn` answers false to
// stop (its own failure is the caller's to keep).
MetaStatus walk_prefix(const Table& table, std::string_view prefix,
                       const std::function<bool(std::string_view, std::string_view)>& fn) {
  return table.range(Table::Bound{std::string(prefix), true}, std::nullopt, false,
                     [&](std::string_view key, std::string_view value) {
                       if (!key.starts_with(prefix)) return false;
                       return fn(key, value);
                     });
}

}  // namespace

PypiStoreResult<std::vector<CachedPageEntry>> scan_cached_index_pages(const MetaStore& store,
                                                                      std::span<const std::string> index_names) {
  std::vector<CachedPageEntry> entries;
  auto txn = DIDIZ_TRY(store.begin_read());
  auto table = DIDIZ_TRY(txn.open_table(tables::kDriverKv));
  if (!table) return entries;
  const std::string prefix = pypi_kind_prefix(kCachedPageRowKind);
  std::optional<PypiStoreError> failure;
  DIDIZ_TRY_VOID(walk_prefix(*table, prefix, [&](std::string_view key, std::string_view value) {
    auto summary = decode_cached_record(value);
    if (!summary) {
      failure = message(summary.error().display());
      return false;
    }
    CachedPageEntry entry;
    entry.key = std::string(key.substr(prefix.size()));
    entry.fetched_at_unix = summary->fetched_at_unix;
    entry.fresh_secs = summary->fresh_secs;
    entry.body_bytes = summary->body_len;
    entry.stored_bytes = summary->stored_len;
    entries.push_back(std::move(entry));
    return true;
  }));
  if (failure) return std::unexpected(std::move(*failure));
  // The overlays come from the same snapshot as the pages, in one ordered walk
  // of their family: far fewer than the pages as a rule, and a walk costs less
  // than a point read per page.
  std::map<std::string, std::string, std::less<>> overlays;  // cache key -> stored overlay
  const std::string overlay_prefix = pypi_kind_prefix(kFreshnessOverlayRowKind);
  DIDIZ_TRY_VOID(walk_prefix(*table, overlay_prefix, [&](std::string_view key, std::string_view value) {
    overlays.emplace(key.substr(overlay_prefix.size()), value);
    return true;
  }));
  for (auto& entry : entries) {
    if (auto it = overlays.find(entry.key); it != overlays.end()) {
      auto overlay = decode_freshness_overlay(it->second);
      if (!overlay) {
        return std::unexpected(message(overlay.error().display()));
      }
      entry.fetched_at_unix = overlay->fetched_at_unix;
      entry.fresh_secs = overlay->fresh_secs;
    }
    std::tie(entry.index, entry.resource) = split_cached_page_key(entry.key, index_names);
  }
  return entries;
}

PypiStoreResult<CachePurgeReport> purge_cached_resource(const MetaStore& store, std::string_view index,
                                                        std::string_view project, bool apply) {
  const std::string resource = normalize_project_name(project);
  const std::string key = cache_key(index, resource);

  std::set<std::string> page_files;
  std::set<std::string> page_metadata;
  {
    auto page = load_cached_index_page(store, key);
    if (!page) return std::unexpected(message("read cached project " + key + ": " + page.error().text()));
    if (*page) {
      auto collected = collect_page_digests((*page)->body, page_files, page_metadata);
      if (!collected) return std::unexpected(message("read cached project " + key + ": " + collected.error().message()));
    }
  }

  // Digests other stored pages and uploads still name keep their metadata rows.
  std::set<std::string> in_use;
  {
    auto txn = DIDIZ_TRY(store.begin_read());
    auto table = DIDIZ_TRY(txn.open_table(tables::kDriverKv));
    std::optional<PypiStoreError> failure;
    if (table) {
      const std::string pages = pypi_kind_prefix(kCachedPageRowKind);
      DIDIZ_TRY_VOID(walk_prefix(*table, pages, [&](std::string_view row_key, std::string_view value) {
        std::string_view other = row_key.substr(pages.size());
        if (other == key) return true;
        auto decoded = CachedIndex::decode(value);
        if (!decoded) {
          failure = message("corrupt cached page " + std::string(other) + ": " + decoded.error().display());
          return false;
        }
        std::set<std::string> unused;
        if (auto r = collect_page_digests(decoded->body, in_use, unused); !r) {
          failure = message("corrupt cached page " + std::string(other) + ": " + r.error().message());
          return false;
        }
        return true;
      }));
      if (failure) return std::unexpected(std::move(*failure));
    }
  }
  {
    auto txn = DIDIZ_TRY(store.begin_read());
    auto table = DIDIZ_TRY(txn.open_table(tables::kDriverKv));
    std::optional<PypiStoreError> failure;
    if (table) {
      const std::string uploads = pypi_kind_prefix(kUploadRowKind);
      DIDIZ_TRY_VOID(walk_prefix(*table, uploads, [&](std::string_view row_key, std::string_view value) {
        auto digests = upload_record_digests(value);
        if (!digests) {
          failure = message("invalid upload record " + std::string(row_key.substr(uploads.size())));
          return false;
        }
        in_use.insert(digests->begin(), digests->end());
        return true;
      }));
      if (failure) return std::unexpected(std::move(*failure));
    }
  }
  std::vector<std::string> removable;
  for (const auto& digest : page_metadata) {
    if (!in_use.contains(digest)) removable.push_back(digest);
  }

  std::uint64_t page_rows = 0;
  std::uint64_t project_rows = 0;
  std::uint64_t file_rows = 0;
  std::uint64_t metadata_rows = 0;
  const std::string file_prefix = pypi_kind_prefix(kFileUrlRowKind) + key + "/";
  const std::string publication_prefix_text = pypi_kind_prefix(kPublicationRowKind) + key + "/";
  if (!apply) {
    auto txn = DIDIZ_TRY(store.begin_read());
    auto table = DIDIZ_TRY(txn.open_table(tables::kDriverKv));
    if (table) {
      DIDIZ_TRY_VOID(walk_prefix(*table, file_prefix, [&](std::string_view, std::string_view) {
        ++file_rows;
        return true;
      }));
      for (const auto& digest : removable) {
        auto row = DIDIZ_TRY(table->get(metadata_record_key(digest)));
        if (row) ++metadata_rows;
      }
      if (DIDIZ_TRY(table->get(cached_page_key(key)))) page_rows = 1;
      if (DIDIZ_TRY(table->get(project_row_key(index, resource)))) project_rows = 1;
    }
  } else {
    DIDIZ_TRY_VOID(commit_pypi_rows(store, true, "purge", [&](DriverTransaction& txn) -> MetaStatus {
      if (DIDIZ_TRY(txn.remove_local(cached_page_key(key)))) page_rows = 1;
      if (DIDIZ_TRY(delete_project_row(txn, true, index, resource))) project_rows = 1;
      DIDIZ_TRY_VOID(txn.remove_local(project_status_key(index, resource)));
      DIDIZ_TRY_VOID(txn.remove_local(freshness_overlay_key(key)));
      for (const auto& [row_key, value] : DIDIZ_TRY(txn.scan_prefix(file_prefix))) {
        if (DIDIZ_TRY(txn.remove_local(row_key))) ++file_rows;
      }
      for (const auto& digest : removable) {
        if (DIDIZ_TRY(txn.remove_local(metadata_record_key(digest)))) ++metadata_rows;
      }
      for (const auto& [row_key, value] : DIDIZ_TRY(txn.scan_prefix(publication_prefix_text))) {
        DIDIZ_TRY_VOID(txn.remove_local(row_key));
      }
      return {};
    }));
  }
  return CachePurgeReport{resource,
                          {{"index_pages", page_rows},
                           {"project_records", project_rows},
                           {"file_url_records", file_rows},
                           {"metadata_records", metadata_rows}}};
}

}  // namespace didiz::pypi
