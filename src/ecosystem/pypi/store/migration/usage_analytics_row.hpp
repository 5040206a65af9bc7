#pragma once
// Conversion of a stored usage-analytics snapshot from the older shapes
// (project, version, file name, route and downloads; per-file totals under
// "downloads") into the current ones (resource, group, artifact, repository
// and reads, under "reads").
//
// Only the rows "daily_usage", "reads" and "downloads" are looked at (keys
// compared exactly). A value that already reads as the current snapshot, or
// as neither shape, stays as stored; an older daily snapshot keeps its key and
// schema number; older per-file totals always come back under "reads". Every
// value moves over unchanged and in order. A converted value reads as
// current, so a second run changes nothing.
//
// Thread-safety: pure function.

#include "storage/meta/migration.hpp"

namespace didiz::pypi {

storage::meta::MigrationOutcome migrate_usage_analytics_row(const storage::meta::MigrationRow& row);

}  // namespace didiz::pypi
