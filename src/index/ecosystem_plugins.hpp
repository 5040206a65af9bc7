#pragma once
// The maintenance plug-ins an ecosystem registers in its service tables: the
// parts of the generic maintenance paths (cache check, repair, backup blob
// references, retention, trash, policy dry runs, cache listing and purge,
// status summaries, directory imports) that know the ecosystem's own rows.
//
// Each plug-in is a shared object registered under its ServiceKind and the
// ecosystem's id; a reader looks it up with find_plugin() and casts it to the
// kind's interface:
//
//   kind                 interface
//   kPolicyDryRun        EcosystemPolicyDryRun
//   kBlobReferences      BlobReferenceService (a storage::meta::BlobReferenceDriver)
//   kMetadataChecker     EcosystemMetadataChecker
//   kMetadataRepair      EcosystemMetadataRepair
//   kRetention           driver::retention::RetentionDriver
//   kCacheMaintenance    EcosystemCacheMaintenance (a CacheMaintenance)
//   kCacheInspection     EcosystemCacheInspection
//   kReportProviders     driver::state::IndexReportProvider
//   kTrashInventory      driver::trash::TrashScanner
//   kDirectoryImport     EcosystemDirectoryImport
//
// Retention, report providers and trash speak the record types of the driver
// layer that runs them, so their interfaces live there; an object registered
// under those kinds derives from EcosystemService and that interface.
//
// Every operation reports its failure as one core::Error whose message is the
// text the callers put their own context in front of. Report outputs are
// std::ostream: a write that leaves the stream failed ends the operation.
//
// Thread-safety: plug-ins carry no state and may be called from any thread at
// once. Every operation blocks on the store: asynchronous callers run it on
// the blocking pool.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/resolve/resolved_config.hpp"
#include "core/error.hpp"
#include "index/ecosystem_registry.hpp"
#include "index/ecosystem_services.hpp"
#include "storage/blob/storage.hpp"
#include "storage/meta/blob_references.hpp"
#include "storage/meta/store.hpp"

namespace didiz::index {

// The registered object of `kind` for `ecosystem` as interface I, or nullptr
// when the ecosystem registered none (or one of another interface).
template <class I>
std::shared_ptr<const I> find_plugin(const ServiceRegistrar& registrar, ServiceKind kind, std::string_view ecosystem) {
  const ServiceMap& map = registrar.map(kind);
  auto it = map.find(ecosystem);
  if (it == map.end()) return nullptr;
  return std::dynamic_pointer_cast<const I>(it->second);
}

// ---- kPolicyDryRun ----

// Replays the configured publication policies over the stored rows without
// changing anything: one tab-separated line per finding ("action", index,
// resource, artifact, group, rule, field, reason).
class EcosystemPolicyDryRun : public EcosystemService {
 public:
  // `indexes` are all configured indexes; the plug-in takes its own. An index
  // takes part when `index_filter` is absent or equals its name or route; a
  // project filter is normalised by the ecosystem. Lines written before a
  // failure stay written.
  virtual core::Status dry_run(const storage::meta::MetaStore& store,
                               std::span<const config::resolve::ResolvedIndex> indexes,
                               std::optional<std::string_view> index_filter,
                               std::optional<std::string_view> project_filter, std::ostream& out) const = 0;
};

// ---- kBlobReferences ----

// The blobs the ecosystem's rows name, for the backup, its verification, the
// orphan purge and the checkpoint scanner.
class BlobReferenceService : public EcosystemService, public storage::meta::BlobReferenceDriver {};

// ---- kMetadataChecker ----

// The ecosystem's part of the cache check (`cache fsck`, "Check cached
// contents"): reads every row the ecosystem keeps and writes one line per
// problem. Only reads.
class EcosystemMetadataChecker : public EcosystemService {
 public:
  // `indexes` are all configured indexes in configuration order. Answers the
  // number of problems written; a failure leaves the lines written so far.
  virtual core::Result<std::uint64_t> check_metadata(const storage::meta::MetaStore& store,
                                                     const storage::blob::BlobStorage& blobs,
                                                     std::span<const config::resolve::ResolvedIndex> indexes,
                                                     std::ostream& out) const = 0;
};

// ---- kMetadataRepair ----

struct RepairTotals {
  std::uint64_t planned = 0;      // dispositions planned (applied when applying)
  std::uint64_t report_only = 0;  // findings left to the operator
  friend bool operator==(const RepairTotals&, const RepairTotals&) = default;
};

// The ecosystem's part of `cache repair`: plans, or applies, the repair of the
// rows the check reports.
class EcosystemMetadataRepair : public EcosystemService {
 public:
  // Writes the planned dispositions while it reads; never changes the store.
  virtual core::Result<RepairTotals> plan_repairs(const storage::meta::MetaStore& store,
                                                  std::span<const config::resolve::ResolvedIndex> indexes,
                                                  std::ostream& out) const = 0;
  // Carries out the safe dispositions, then writes the report in one write.
  // Fails with "metadata store is read-only" on a read-only store.
  virtual core::Result<RepairTotals> apply_repairs(const storage::meta::MetaStore& store,
                                                   std::span<const config::resolve::ResolvedIndex> indexes,
                                                   std::ostream& out) const = 0;
};

// ---- kCacheMaintenance and kCacheInspection ----

// One stored upstream page as the cache listing shows it.
struct CachedPageEntry {
  std::string index;
  std::string resource;
  std::string key;  // the cache key: the row key after its family prefix
  std::int64_t fetched_at_unix = 0;
  std::optional<std::int64_t> fresh_secs;
  std::uint64_t body_bytes = 0;
  std::uint64_t stored_bytes = 0;
  friend bool operator==(const CachedPageEntry&, const CachedPageEntry&) = default;
};

// The number of rows of one named row family.
struct FamilyRowCount {
  std::string family;
  std::uint64_t rows = 0;
  friend bool operator==(const FamilyRowCount&, const FamilyRowCount&) = default;
};

// The offline operator commands' cache operations on a plain store handle:
// purge (the CacheMaintenance operation), listing and size.
class EcosystemCacheMaintenance : public EcosystemService, public CacheMaintenance {
 public:
  // Every stored page, split by `index_names` (the caller passes the
  // configured names longest first).
  virtual core::Result<std::vector<CachedPageEntry>> scan_cached_index_pages(
      const storage::meta::MetaStore& store, std::span<const std::string> index_names) const = 0;
  // The rows of each of the ecosystem's families, in the ecosystem's order.
  virtual core::Result<std::vector<FamilyRowCount>> count_family_rows(const storage::meta::MetaStore& store) const = 0;
};

// The administrative cache endpoints' read-only operations; `store` is the
// running server's metadata store.
class EcosystemCacheInspection : public EcosystemService {
 public:
  virtual core::Result<std::vector<CachedPageEntry>> scan_cached_index_pages(
      const storage::meta::MetaStore& store, std::span<const std::string> index_names) const = 0;
  virtual core::Result<std::vector<FamilyRowCount>> count_family_rows(const storage::meta::MetaStore& store) const = 0;
};

// ---- kDirectoryImport ----

// What a directory import writes into: the stores and the target index.
struct DirectoryImportContext {
  const storage::meta::MetaStore& store;
  const storage::blob::BlobStorage& blobs;
  const config::resolve::ResolvedIndex& index;
};

// `import-dir`: imports every distribution file below a directory into a
// hosted index, writing a header, one row per file and a summary line.
class EcosystemDirectoryImport : public EcosystemService {
 public:
  // Fails at the first write or walk failure; the summary line is then not
  // written.
  virtual core::Status import_report(const DirectoryImportContext& context, const std::filesystem::path& directory,
                                     std::ostream& out) const = 0;
};

}  // namespace didiz::index
