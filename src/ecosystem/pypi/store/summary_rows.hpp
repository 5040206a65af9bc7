#pragma once
// Project rows (p) and the summary count row (k) of an index, kept in step
// inside the caller's driver transaction: a new project row adds one project
// to the count, a removed one takes one away.
//
// `unrecorded` chooses the write: set, rows change without a journal record
// (cached indexes, whose rows each node keeps for itself); clear, journaled
// (hosted indexes). A count row holding 0 and 0 is removed, never written.
//
// Runs inside a driver transaction and blocks; async callers use the blocking
// pool.

#include <cstdint>
#include <string_view>

#include "storage/meta/records/driver_commit.hpp"

namespace didiz::pypi {

// Put or remove by the write mode; puts answer whether the key was new,
// removals whether a row was there.
storage::meta::MetaResult<bool> put_row(storage::meta::DriverTransaction& txn, bool unrecorded, std::string_view key,
                                        std::string_view value);
storage::meta::MetaResult<bool> remove_row(storage::meta::DriverTransaction& txn, bool unrecorded,
                                           std::string_view key);

// Adds the deltas to the index's counts, saturating at 0 and at the largest
// value. An unreadable stored row fails with its driver-record error and
// nothing is written.
storage::meta::MetaStatus adjust_summary_counts(storage::meta::DriverTransaction& txn, bool unrecorded,
                                                std::string_view index, std::int64_t projects_delta,
                                                std::uint64_t uploads_delta);

// Puts the project row (value: the project's display name); one more project
// when the key was new.
storage::meta::MetaStatus put_project_row(storage::meta::DriverTransaction& txn, bool unrecorded,
                                          std::string_view index, std::string_view project, std::string_view value);
// Removes the project row; one project fewer when one was there. Answers
// whether it was.
storage::meta::MetaResult<bool> delete_project_row(storage::meta::DriverTransaction& txn, bool unrecorded,
                                                   std::string_view index, std::string_view project);

}  // namespace didiz::pypi
