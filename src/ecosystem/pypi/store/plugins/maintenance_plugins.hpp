#pragma once
// The Python index's maintenance plug-ins for the cache check, the metadata
// repair, the blob references of backups, and the cache listing, size and
// purge. Each is a stateless object that forwards to the store operations;
// register one shared instance of each under "pypi" and its service kind.
//
// Thread-safety: no state; callable from any thread at once. Every operation
// blocks on the store.

#include "index/ecosystem_plugins.hpp"

namespace didiz::pypi {

class PypiMetadataChecker final : public index::EcosystemMetadataChecker {
 public:
  core::Result<std::uint64_t> check_metadata(const storage::meta::MetaStore& store,
                                             const storage::blob::BlobStorage& blobs,
                                             std::span<const config::resolve::ResolvedIndex> indexes,
                                             std::ostream& out) const override;
};

class PypiMetadataRepair final : public index::EcosystemMetadataRepair {
 public:
  core::Result<index::RepairTotals> plan_repairs(const storage::meta::MetaStore& store,
                                                 std::span<const config::resolve::ResolvedIndex> indexes,
                                                 std::ostream& out) const override;
  core::Result<index::RepairTotals> apply_repairs(const storage::meta::MetaStore& store,
                                                  std::span<const config::resolve::ResolvedIndex> indexes,
                                                  std::ostream& out) const override;
};

class PypiBlobReferenceDriver final : public index::BlobReferenceService {
 public:
  core::Result<std::set<std::string>> scan_blob_references(const storage::meta::MetaStore& store) const override;
  core::Result<std::set<std::string>> blob_references_in_rows(
      const std::map<std::string, std::string>& rows) const override;
};

class PypiCacheMaintenance final : public index::EcosystemCacheMaintenance {
 public:
  core::Result<index::CachePurgeResult> purge_resource(const storage::meta::MetaStore& store, std::string_view index,
                                                       std::string_view resource, bool apply) const override;
  core::Result<std::vector<index::CachedPageEntry>> scan_cached_index_pages(
      const storage::meta::MetaStore& store, std::span<const std::string> index_names) const override;
  core::Result<std::vector<index::FamilyRowCount>> count_family_rows(
      const storage::meta::MetaStore& store) const override;
};

class PypiCacheInspection final : public index::EcosystemCacheInspection {
 public:
  core::Result<std::vector<index::CachedPageEntry>> scan_cached_index_pages(
      const storage::meta::MetaStore& store, std::span<const std::string> index_names) const override;
  core::Result<std::vector<index::FamilyRowCount>> count_family_rows(
      const storage::meta::MetaStore& store) const override;
};

}  // namespace didiz::pypi
