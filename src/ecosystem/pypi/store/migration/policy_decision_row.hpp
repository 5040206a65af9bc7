#pragma once
// Conversions of stored policy decisions from older shapes. A decision (history
// or current-by-id row) is converted from
// the older shape, which spoke of project, version and file name, into the
// current record with resource, group and artifact.
//
// A pure function of the row: a value that already reads as the current
// record, or that reads as neither shape, stays as stored without a message;
// an older value becomes the current record's compact JSON under a copy of the
// key, every value moved over unchanged (the id rewritten in its hyphenated
// lower-case form). The converted value reads as current, so a second run
// changes nothing.
//
// An older value whose times are negative cannot be held by the current
// record (its times are unsigned): it is left as stored rather than written in
// a form the store would then refuse to read.
//
// Thread-safety: pure function.

#include "storage/meta/migration.hpp"

namespace didiz::pypi {

storage::meta::MigrationOutcome migrate_policy_decision_row(const storage::meta::MigrationRow& row);

// The same for a row of the current-decision table keyed by its subject: an
// older subject key (project, version, filename) becomes the current subject's
// compact JSON; the value is carried over byte for byte. A key that reads as
// the current subject, in any key order or spacing, or as neither shape, stays.
storage::meta::MigrationOutcome migrate_policy_decision_subject_row(const storage::meta::MigrationRow& row);

}  // namespace didiz::pypi
