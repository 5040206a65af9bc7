#pragma once
// The Python index's part of `cache repair`: plans, or applies, the repair of
// its summary rows and of every other row the repair classification finds
// unusable. Report lines, tab-separated, one line feed each, no header:
//
//   metadata TAB pypi TAB <summary family> TAB <key> TAB rebuild TAB <message>
//   metadata TAB pypi TAB <family label> TAB <escaped key rest> TAB <action> TAB <message>
//
// summary corrections first, then the row findings in their sorted order.
//
// Planning only reads and writes each line as it goes. Applying rewrites the
// summary rows in one driver commit (journaled for hosted indexes, local for
// cached ones), then classifies the rows again inside a second commit and
// carries out the removals there, none of them journaled (each node keeps its
// own cached rows); the report is written in one write after both commits.
//
// Blocking: runs on the caller's thread.

#include <ostream>
#include <span>

#include "config/resolve/resolved_config.hpp"
#include "ecosystem/pypi/store/store_error.hpp"
#include "index/ecosystem_plugins.hpp"
#include "storage/meta/store.hpp"

namespace didiz::pypi {

using index::RepairTotals;

// Planned: summary corrections and findings that change the store; report
// only: the findings left to the operator.
PypiStoreResult<RepairTotals> plan_metadata_repairs(const storage::meta::MetaStore& store,
                                                    std::span<const config::resolve::ResolvedIndex> indexes,
                                                    std::ostream& out);

// As planning, carried out. Fails with "metadata store is read-only" before
// changing anything on a read-only store.
PypiStoreResult<RepairTotals> apply_metadata_repairs(const storage::meta::MetaStore& store,
                                                     std::span<const config::resolve::ResolvedIndex> indexes,
                                                     std::ostream& out);

}  // namespace didiz::pypi
