#pragma once
// The writes of cached upstream project pages: storing a fetched page with the
// rows derived from it, removing a project the upstream no longer has, and
// renewing a stored page's freshness after a 304; with the page readers and the
// two row steps these writes share.
//
// Rows of cached pages are each node's own: the page, project, status, file-URL,
// publication and missing-project rows are written without a journal record.
// Removals of pages, freshness overlays, publication rows and active version
// rows are journaled, so a replica drops its copies too; a commit's journal
// entry is appended only when such a removal found a row. Page stores and
// overlays commit relaxed; removing a project commits durably. Every write is
// all or nothing and fails on a read-only store with "metadata store is
// read-only".
//
// Blocking; async callers use the blocking pool.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "ecosystem/pypi/cache/cached_page.hpp"
#include "storage/meta/records/driver_commit.hpp"

namespace didiz::pypi {

struct CachedFileRow {
  std::optional<std::uint64_t> size;
  std::string_view digest;  // sha256 of the file, 64 lowercase hex
  std::string_view filename;
  std::string_view url;
  std::optional<std::string_view> upstream;
  std::string_view metadata_sha256;
};

// One file whose version is known, for the active version rows.
struct ActiveVersionRow {
  std::string_view digest;
  std::string_view filename;
  std::optional<std::string_view> version;
};

struct CachedPageWrite {
  std::string_view key;  // index "/" normalised project
  const CachedIndex& page;
  std::string_view index;
  std::string_view project;
  std::string_view display_name;
  std::string_view served_by;
  std::span<const CachedFileRow> files;
  std::span<const ActiveVersionRow> versions;
  std::optional<std::string_view> origin;
  std::optional<std::string_view> status;
  std::optional<std::string_view> reason;
};

// Stores the page (dropping its overlay), the project row (one more project in
// the summary count when new), the status row (removed when neither status nor
// reason is given), a file-URL and a publication row per file, the active
// version rows, and clears the missing-project marker. File rows of files no
// longer on the page stay.
storage::meta::MetaStatus store_cached_page(const storage::meta::MetaStore& store, const CachedPageWrite& write);

// Removes the page, its overlay, the project's publication, active version,
// project and status rows and writes the missing-project marker. File-URL rows
// stay.
storage::meta::MetaStatus remove_cached_project(const storage::meta::MetaStore& store, std::string_view key,
                                                std::string_view index, std::string_view project);

// Records new freshness for the page under `key` (stored even without a page).
storage::meta::MetaStatus store_freshness_overlay(const storage::meta::MetaStore& store, std::string_view key,
                                                  std::int64_t fetched_at_unix, std::optional<std::int64_t> fresh_secs);

// The page under `key` with its overlay's fetch time and lifetime, or none
// without a page; both rows read in one snapshot.
storage::meta::MetaResult<std::optional<CachedIndex>> load_cached_index_page(const storage::meta::MetaStore& store,
                                                                             std::string_view key);
// The overlay under `key`, or none.
storage::meta::MetaResult<std::optional<FreshnessOverlay>> load_cached_index_header(
    const storage::meta::MetaStore& store, std::string_view key);

// Removes, journaled, every row whose key begins with `prefix`.
storage::meta::MetaStatus remove_rows_with_prefix(storage::meta::DriverTransaction& txn, std::string_view prefix);

// Makes the project's active version rows (index/project/active/digest/filename)
// those of `rows`: changed or new rows are put without a journal record, rows
// no longer listed are removed journaled. The value is the version text (empty
// when unknown), followed by a line feed and the origin when one is given.
storage::meta::MetaStatus sync_active_version_rows(storage::meta::DriverTransaction& txn, std::string_view index,
                                                   std::string_view project, std::optional<std::string_view> origin,
                                                   std::span<const ActiveVersionRow> rows);

}  // namespace didiz::pypi
