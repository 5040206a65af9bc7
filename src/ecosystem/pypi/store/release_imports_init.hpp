#pragma once
// Builds the release import summaries of one project from its stored upload
// rows, one page per call, for stores whose upload rows predate the summaries
// or whose summaries were never completed.
//
// Each call is one write transaction: it reads the project's "z" cursor,
// counts the next page of at most 128 upload rows into their releases' "q"
// rows (trashed rows are skipped), moves the cursor to the last counted key,
// or to the empty value after the last page, and commits with one "{}"
// journal operation. A failed call (a corrupt row, a refused write, a process
// killed before the commit) leaves the cursor and every summary as they were,
// so the next call resumes from the same place. A project without upload rows
// gets no cursor at all.
//
// Callers about to change a project's release import records call it until it
// answers false and stop at the first error. Blocks; async callers use the
// blocking pool.

#include <cstddef>
#include <functional>
#include <string_view>

#include "storage/meta/error.hpp"
#include "storage/meta/store.hpp"

namespace didiz::pypi {

inline constexpr std::size_t kReleaseImportInitPage = 128;

// Called before each upload row of a page is counted, with its key; a failure
// abandons the page as any other failure would (tests stop a page midway).
using ReleaseImportInitProbe = std::function<storage::meta::MetaStatus(std::string_view key)>;

// True when more upload rows remain after this call's page, false when the
// project needs no further call (initialized now, before, or without rows).
storage::meta::MetaResult<bool> initialize_release_imports(const storage::meta::MetaStore& store,
                                                           std::string_view index, std::string_view project,
                                                           const ReleaseImportInitProbe& probe = {});

}  // namespace didiz::pypi
