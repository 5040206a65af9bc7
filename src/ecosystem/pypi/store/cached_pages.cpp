#include "ecosystem/pypi/store/cached_pages.hpp"

#include <map>

#include "core/try.hpp"
#include "ecosystem/pypi/cache/page_rows.hpp"
#include "ecosystem/pypi/store/index_keys.hpp"
#include "ecosystem/pypi/store/index_values.hpp"
#include "ecosystem/pypi/store/metadata_record.hpp"
#include "ecosystem/pypi/store/pypi_commit.hpp"
#include "ecosystem/pypi/store/summary_rows.hpp"
#include "storage/meta/tables.hpp"

namespace didiz::pypi {

using storage::meta::DriverTransaction;
using storage::meta::MetaError;
using storage::meta::MetaResult;
using storage::meta::MetaStatus;
using storage::meta::MetaStore;

namespace {

std::optional<std::string> owned(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  return std::string(*text);
}

}  // namespace

MetaStatus remove_rows_with_prefix(DriverTransaction& txn, std::string_view prefix) {
  auto rows = DIDIZ_TRY(txn.scan_prefix(prefix));
  for (const auto& [key, value] : rows) DIDIZ_TRY_VOID(txn.remove(key));
  return {};
}

MetaStatus sync_active_version_rows(DriverTransaction& txn, std::string_view index, std::string_view project,
                                    std::optional<std::string_view> origin, std::span<const ActiveVersionRow> rows) {
  std::map<std::string, std::string> wanted;
  for (const auto& row : rows) {
    std::string value(row.version.value_or(""));
    if (origin) value.append("\n").append(*origin);
    wanted.insert_or_assign(active_version_key(index, project, row.digest, row.filename), std::move(value));
  }
  auto existing = DIDIZ_TRY(txn.scan_prefix(active_version_prefix(index, project)));
  for (const auto& [key, value] : existing) {
    auto it = wanted.find(key);
    if (it == wanted.end()) {
      DIDIZ_TRY_VOID(txn.remove(key));
    } else if (it->second == value) {
      wanted.erase(it);
    }
  }
  for (const auto& [key, value] : wanted) DIDIZ_TRY_VOID(txn.put_local(key, value));
  return {};
}

MetaStatus store_cached_page(const MetaStore& store, const CachedPageWrite& write) {
  return commit_pypi_rows(store, false, "store-page", [&](DriverTransaction& txn) -> MetaStatus {
    // The page value goes in and its overlay out (journaled) in one step.
    DIDIZ_TRY_VOID(store_cached_page(txn, write.key, write.page));
    DIDIZ_TRY_VOID(put_project_row(txn, true, write.index, write.project, write.display_name));
    const std::string status_key = project_status_key(write.index, write.project);
    if (write.status || write.reason) {
      const ProjectStatusRecord status{owned(write.status), owned(write.reason)};
      DIDIZ_TRY_VOID(txn.put_local(status_key, serialize_project_status_record(status)));
    } else {
      DIDIZ_TRY_VOID(txn.remove(status_key));
    }
    for (const auto& file : write.files) {
      DIDIZ_TRY_VOID(txn.put_local(file_url_key(write.index, write.project, file.digest),
                                   encode_file_url_record(file.url, write.served_by, file.size, write.origin)));
      DIDIZ_TRY_VOID(txn.put_local(
          publication_row_key(write.index, write.project, file.digest, file.filename),
          encode_publication_record(file.upstream, file.metadata_sha256, write.served_by, write.origin)));
    }
    DIDIZ_TRY_VOID(sync_active_version_rows(txn, write.index, write.project, write.origin, write.versions));
    DIDIZ_TRY_VOID(txn.remove_local(missing_project_key(write.index, write.project)));
    return {};
  });
}

MetaStatus remove_cached_project(const MetaStore& store, std::string_view key, std::string_view index,
                                 std::string_view project) {
  return commit_pypi_rows(store, true, "remove-project", [&](DriverTransaction& txn) -> MetaStatus {
    DIDIZ_TRY_VOID(txn.remove(cached_page_key(key)));
    DIDIZ_TRY_VOID(txn.remove(freshness_overlay_key(key)));
    DIDIZ_TRY_VOID(remove_rows_with_prefix(txn, publication_prefix(index, project)));
    DIDIZ_TRY_VOID(sync_active_version_rows(txn, index, project, std::nullopt, {}));
    DIDIZ_TRY_VOID(delete_project_row(txn, true, index, project));
    DIDIZ_TRY_VOID(txn.remove_local(project_status_key(index, project)));
    DIDIZ_TRY_VOID(txn.put_local(missing_project_key(index, project), ""));
    return {};
  });
}

MetaStatus store_freshness_overlay(const MetaStore& store, std::string_view key, std::int64_t fetched_at_unix,
                                   std::optional<std::int64_t> fresh_secs) {
  storage::meta::DriverBatch batch;
  batch.puts.emplace_back(freshness_overlay_key(key), encode_freshness_overlay({fetched_at_unix, fresh_secs}));
  return store.apply_driver_batch(batch);
}

MetaResult<std::optional<CachedIndex>> load_cached_index_page(const MetaStore& store, std::string_view key) {
  auto txn = DIDIZ_TRY(store.begin_read());
  auto table = DIDIZ_TRY(txn.open_table(storage::meta::tables::kDriverKv));
  if (!table) return std::optional<CachedIndex>();
  const std::string page_key = cached_page_key(key);
  auto value = DIDIZ_TRY(table->get(page_key));
  if (!value) return std::optional<CachedIndex>();
  const std::string overlay_key = freshness_overlay_key(key);
  auto overlay = DIDIZ_TRY(table->get(overlay_key));
  auto page = DIDIZ_TRY(decode_cached_page_rows(page_key, *value, overlay_key, overlay));
  return std::optional<CachedIndex>(std::move(page));
}

MetaResult<std::optional<FreshnessOverlay>> load_cached_index_header(const MetaStore& store, std::string_view key) {
  const std::string overlay_key = freshness_overlay_key(key);
  auto value = DIDIZ_TRY(store.read_driver_record(overlay_key));
  if (!value) return std::optional<FreshnessOverlay>();
  auto overlay = decode_freshness_overlay(*value);
  if (!overlay) return std::unexpected(MetaError::driver_record_malformed(overlay_key, overlay.error().display()));
  return std::optional<FreshnessOverlay>(*overlay);
}

}  // namespace didiz::pypi
