#pragma once
// Conversion of a stored quota reservation from the older shape (project,
// version, project file bytes and the older limit names) into the current
// reservation record (resource, group, resource artifact bytes).
//
// A pure function of the row: a value that already reads as the current
// record, or that reads as neither shape, stays as stored without a message;
// an older value becomes the current record's compact JSON under a copy of the
// key, its class always "hosted" (the only class the adapter reserves), its id
// in the hyphenated lower-case form and its limits renamed in order. The
// converted value reads as current, so a second run changes nothing.
//
// Thread-safety: pure function.

#include "storage/meta/migration.hpp"

namespace didiz::pypi {

storage::meta::MigrationOutcome migrate_quota_reservation_row(const storage::meta::MigrationRow& row);

}  // namespace didiz::pypi
