#pragma once
// The two purge reports of the `cache purge` commands: one resource's cached
// metadata through the ecosystem that owns the index, and the blob files no
// metadata references. Both only preview unless `yes`; both print tab-separated
// lines whose first column is the action word, "dry-run" or "removed".
//
// Thread-safety: blocking; the caller holds the opened stores for the call.

#include <cstdint>
#include <ostream>
#include <string_view>
#include <vector>

#include "app/ecosystem_registry.hpp"
#include "config/resolve/resolved_config.hpp"
#include "core/error.hpp"
#include "storage/blob/backend.hpp"
#include "storage/meta/store.hpp"

namespace didiz::app::operator_commands {

// "action\ttarget\tindex\tresource[\t<counter>...]" and its one row. Fails with
// "unknown index <index>" (names compare byte for byte) or "the <ecosystem>
// ecosystem does not support cache purge".
core::Status purge_cached_resource(const std::vector<config::resolve::ResolvedIndex>& indexes,
                                   const EcosystemRegistry& registry, const storage::meta::MetaStore& store,
                                   std::string_view index, std::string_view resource, bool yes, std::ostream& out);

// Scans the blob files against the references of every registered driver and
// prints the header "action\ttarget\tdigest\tsize_bytes\tpath", one row per
// orphan, the summary and the scope line. Deletes only with `yes`.
core::Status purge_orphaned_blobs(const storage::meta::MetaStore& store, const storage::blob::BlobBackend& backend,
                                  const EcosystemRegistry& registry, bool yes, std::int64_t now, std::ostream& out);

}  // namespace didiz::app::operator_commands
