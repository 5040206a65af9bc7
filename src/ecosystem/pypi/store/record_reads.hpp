#pragma once
// Point reads of single rows on the request paths: the status of a cached
// project and the PEP 658 metadata digest stored for a wheel. Each reads one
// committed state in its own read transaction and never writes.
//
// Blocking; async callers use the blocking pool.

#include <optional>
#include <string>
#include <string_view>

#include "ecosystem/pypi/store/metadata_record.hpp"
#include "storage/meta/store.hpp"

namespace didiz::pypi {

// None without a row; a row that does not decode is MetaError::Decode with the
// JSON reader's message (never taken as "no status").
storage::meta::MetaResult<std::optional<ProjectStatusRecord>> load_project_status(
    const storage::meta::MetaStore& store, std::string_view index, std::string_view project);

// The metadata digest stored under the wheel's digest, as text (unchecked),
// or none; a value that is not UTF-8 names the row.
storage::meta::MetaResult<std::optional<std::string>> load_metadata_record(const storage::meta::MetaStore& store,
                                                                           std::string_view wheel_digest);

}  // namespace didiz::pypi
