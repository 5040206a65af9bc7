#pragma once
// One driver commit of Python index rows whose journal entry exists only to
// carry journaled row changes: the entry (with `record` as its operation
// record) is appended when a journaled put or removal touched a key, and not
// at all otherwise, so the journal serial advances only with such changes.
//
// The operation records of these commits carry "pypi-cache", never "pypi-op":
// the changelog reads every "pypi-op" record as an upload journal entry.
//
// Blocks; async callers use the blocking pool.

#include <functional>
#include <string_view>

#include "storage/meta/records/driver_commit.hpp"

namespace didiz::pypi {

// {"pypi-cache":"<operation>"}
std::string pypi_cache_record(std::string_view operation);

// Runs `work`; commits when it succeeds (durably or relaxed), drops
// everything when it fails and answers its error. A read-only store refuses
// before `work` runs.
storage::meta::MetaStatus commit_pypi_rows(const storage::meta::MetaStore& store, bool durable,
                                           std::string_view operation,
                                           const std::function<storage::meta::MetaStatus(storage::meta::DriverTransaction&)>& work);

}  // namespace didiz::pypi
