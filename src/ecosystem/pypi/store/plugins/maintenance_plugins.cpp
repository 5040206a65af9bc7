#include "ecosystem/pypi/store/plugins/maintenance_plugins.hpp"

#include "core/try.hpp"
#include "ecosystem/pypi/store/blob_refs.hpp"
#include "ecosystem/pypi/store/cache_maintenance.hpp"
#include "ecosystem/pypi/store/family_counts.hpp"
#include "ecosystem/pypi/store/metadata_check.hpp"
#include "ecosystem/pypi/store/metadata_repair.hpp"

namespace didiz::pypi {

using storage::meta::MetaStore;
using Indexes = std::span<const config::resolve::ResolvedIndex>;

core::Result<std::uint64_t> PypiMetadataChecker::check_metadata(const MetaStore& store,
                                                                const storage::blob::BlobStorage& blobs,
                                                                Indexes indexes, std::ostream& out) const {
  return DIDIZ_TRY(check_pypi_metadata(store, blobs, indexes, out));
}

core::Result<index::RepairTotals> PypiMetadataRepair::plan_repairs(const MetaStore& store, Indexes indexes,
                                                                   std::ostream& out) const {
  return DIDIZ_TRY(plan_metadata_repairs(store, indexes, out));
}

core::Result<index::RepairTotals> PypiMetadataRepair::apply_repairs(const MetaStore& store, Indexes indexes,
                                                                    std::ostream& out) const {
  return DIDIZ_TRY(apply_metadata_repairs(store, indexes, out));
}

core::Result<std::set<std::string>> PypiBlobReferenceDriver::scan_blob_references(const MetaStore& store) const {
  return DIDIZ_TRY(scan_pypi_blob_references(store));
}

core::Result<std::set<std::string>> PypiBlobReferenceDriver::blob_references_in_rows(
    const std::map<std::string, std::string>& rows) const {
  return DIDIZ_TRY(pypi_blob_references_in_rows(rows));
}

core::Result<index::CachePurgeResult> PypiCacheMaintenance::purge_resource(const MetaStore& store,
                                                                           std::string_view index,
                                                                           std::string_view resource,
                                                                           bool apply) const {
  CachePurgeReport report = DIDIZ_TRY(purge_cached_resource(store, index, resource, apply));
  index::CachePurgeResult result{std::move(report.resource), {}};
  for (auto& count : report.counts) result.counters.emplace_back(std::move(count.family), count.rows);
  return result;
}

core::Result<std::vector<index::CachedPageEntry>> PypiCacheMaintenance::scan_cached_index_pages(
    const MetaStore& store, std::span<const std::string> index_names) const {
  return DIDIZ_TRY(pypi::scan_cached_index_pages(store, index_names));
}

core::Result<std::vector<index::FamilyRowCount>> PypiCacheMaintenance::count_family_rows(const MetaStore& store) const {
  return DIDIZ_TRY(pypi::count_family_rows(store));
}

core::Result<std::vector<index::CachedPageEntry>> PypiCacheInspection::scan_cached_index_pages(
    const MetaStore& store, std::span<const std::string> index_names) const {
  return DIDIZ_TRY(pypi::scan_cached_index_pages(store, index_names));
}

core::Result<std::vector<index::FamilyRowCount>> PypiCacheInspection::count_family_rows(const MetaStore& store) const {
  return DIDIZ_TRY(pypi::count_family_rows(store));
}

}  // namespace didiz::pypi
