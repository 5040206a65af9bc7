#include "app/operator/cache_purge.hpp"

#include <fmt/format.h>

#include <optional>

#include "core/try.hpp"
#include "storage/meta/orphan_scan.hpp"

namespace didiz::app::operator_commands {

namespace {

std::string_view action_word(bool yes) { return yes ? "removed" : "dry-run"; }

core::Status flushed(std::ostream& out) {
  out.flush();
  if (!out) return core::fail("write the purge report to standard output", "io");
  return {};
}

}  // namespace

core::Status purge_cached_resource(const std::vector<config::resolve::ResolvedIndex>& indexes,
                                   const EcosystemRegistry& registry, const storage::meta::MetaStore& store,
                                   std::string_view index, std::string_view resource, bool yes, std::ostream& out) {
  const config::resolve::ResolvedIndex* found = nullptr;
  for (const auto& candidate : indexes) {
    if (candidate.name == index) {
      found = &candidate;
      break;
    }
  }
  if (!found) return core::fail(fmt::format("unknown index {}", index));
  const CacheMaintenance* capability = registry.cache_maintenance(found->ecosystem);
  if (!capability) return core::fail(fmt::format("the {} ecosystem does not support cache purge", found->ecosystem));
  auto result = DIDIZ_TRY(capability->purge_resource(store, found->name, resource, yes));
  std::string header = "action\ttarget\tindex\tresource";
  std::string row = fmt::format("{}\tresource\t{}\t{}", action_word(yes), found->name, result.resource);
  for (const auto& [name, count] : result.counters) {
    header += "\t" + name;
    row += fmt::format("\t{}", count);
  }
  out << header << '\n';
  if (auto s = flushed(out); !s) return s;
  out << row << '\n';
  return flushed(out);
}

core::Status purge_orphaned_blobs(const storage::meta::MetaStore& store, const storage::blob::BlobBackend& backend,
                                  const EcosystemRegistry& registry, bool yes, std::int64_t now, std::ostream& out) {
  std::optional<std::vector<std::string>> scope;
  auto scan_references = [&]() -> core::Result<std::set<std::string>> {
    auto refs = storage::meta::collect_metadata_blob_references(store, registry.blob_reference_drivers());
    if (!refs) return std::unexpected(refs.error().to_error());
    scope = std::move(refs->ecosystems);
    return std::move(refs->digests);
  };
  auto report = storage::meta::scan_orphaned_blob_files(store, store.blob_reclaim_lock(), backend, yes, now,
                                                        scan_references);
  if (!report) return std::unexpected(report.error().to_error());
  // The scan runs the reference scan before anything else it does.
  if (!scope) return core::fail("a successful purge scans references", "internal");

  const std::string_view action = action_word(yes);
  out << "action\ttarget\tdigest\tsize_bytes\tpath\n";
  if (auto s = flushed(out); !s) return s;
  for (const auto& entry : report->entries) {
    out << action << "\torphaned-blob\t" << entry.digest << '\t' << entry.size_bytes << '\t' << entry.path.string()
        << '\n';
    if (auto s = flushed(out); !s) return s;
  }
  out << "summary\t" << action << "\torphaned-blobs\t" << report->entries.size() << '\t' << report->total_bytes
      << '\n';
  if (auto s = flushed(out); !s) return s;
  std::string joined;
  for (const auto& name : *scope) joined += (joined.empty() ? "" : ",") + name;
  out << "scope\tecosystems\t" << joined << '\n';
  return flushed(out);
}

}  // namespace didiz::app::operator_commands
