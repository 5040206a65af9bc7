#pragma once
// The project names one index holds: its project rows merged with the active
// catalog generation, without the names marked missing or whose live counter
// is 0 or less; the names with a cached page; one project row.
//
// Each call reads one committed state in its own read transaction and never
// writes. Walking the layers of a virtual index is the caller's work.
//
// Blocking; async callers use the blocking pool.

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "storage/meta/engine.hpp"
#include "storage/meta/store.hpp"

namespace didiz::pypi {

// The display names, sorted byte-wise (upper case before lower case). A name
// with both a project row and an active catalog row is listed once, with the
// project row's text.
storage::meta::MetaResult<std::vector<std::string>> list_index_projects(const storage::meta::MetaStore& store,
                                                                        std::string_view index);

// Adds the name of every row under `prefix` whose value's first line (a line
// feed must follow it) is a signed decimal of 0 or less; malformed rows are
// passed over.
storage::meta::MetaStatus collect_non_positive_rows(const storage::meta::Table& table, std::string_view prefix,
                                                    std::set<std::string>& names);

// Adds to `names` the project of every cached page of `index` (rows whose rest
// is index "/" name, the name non-empty and without "/"). Names added before a
// failure stay.
storage::meta::MetaStatus collect_cached_page_projects(const storage::meta::MetaStore& store, std::string_view index,
                                                       std::set<std::string>& names);

// The project row's text, or none; a value that is not UTF-8 names its row.
storage::meta::MetaResult<std::optional<std::string>> load_project_record(const storage::meta::MetaStore& store,
                                                                          std::string_view index,
                                                                          std::string_view project);

}  // namespace didiz::pypi
