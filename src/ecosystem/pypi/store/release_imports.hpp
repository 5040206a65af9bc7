#pragma once
// The store side of release import declarations: per release of a hosted
// project a summary of the declarations of its live files ("q" rows), and per
// project a marker that its summaries are complete ("z" row; empty when they
// are, else the key of the last upload row an unfinished initialization
// counted). Every live file of one release must declare the same imports.
//
// Releases are keyed by normalize_release_version, so "1.0" and "1.0.0" share a
// summary. Store rules broken by a stored row fail with the store's
// driver-precondition error; the texts name the row key quoted with escapes
// (NUL as \0). A file whose declarations do not fit its release is a
// ReleaseImportRejection, which the upload writer reports as such.
//
// The operations run inside a driver transaction and block; async callers use
// the blocking pool.

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "ecosystem/pypi/store/release_imports_record.hpp"
#include "storage/meta/error.hpp"
#include "storage/meta/records/driver_commit.hpp"
#include "storage/meta/store.hpp"

namespace didiz::pypi {

struct ReleaseImportRejection {
  std::string message;
  friend bool operator==(const ReleaseImportRejection&, const ReleaseImportRejection&) = default;
};

// The failure of an upload-row write's release import part.
using ReleaseImportFailure = std::variant<ReleaseImportRejection, storage::meta::MetaError>;

std::string release_imports_key(std::string_view index, std::string_view project, std::string_view release);
std::string release_imports_marker_key(std::string_view index, std::string_view project);

// Nothing for a trashed record, else its projection; "corrupt uploaded record:
// ..." when it does not read.
storage::meta::MetaResult<std::optional<ImportProjection>> decode_import_projection(std::string_view text);

// Same variant and, for V1, the same sets (absent differs from empty).
bool declarations_equal(const ImportDeclarations& a, const ImportDeclarations& b);

// The summary as stored (checked), or the empty one without a row.
storage::meta::MetaResult<ReleaseImports> read_release_import_constraint(storage::meta::DriverTransaction& txn,
                                                                         std::string_view key);
storage::meta::MetaStatus write_release_import_constraint(storage::meta::DriverTransaction& txn, std::string_view key,
                                                          const ReleaseImports& summary);
// Counts one live file into its release's summary and writes it.
storage::meta::MetaStatus add_release_import_file(storage::meta::DriverTransaction& txn, std::string_view index,
                                                  std::string_view project, const ImportProjection& projection);
// Takes one live file out of `summary` in memory.
storage::meta::MetaStatus remove_release_import_file(ReleaseImports& summary, std::string_view key,
                                                     const ImportProjection& projection);
// Accepts a live file with `declarations` (none: not recorded) into a release
// whose summary is `summary`, or returns the rejection.
std::expected<void, ReleaseImportRejection> check_release_import_declarations(
    const ReleaseImports& summary, std::string_view release, const std::optional<ImportDeclarations>& declarations);

// Accepts an initialized project, initializes one without upload rows, and
// refuses the rest.
storage::meta::MetaStatus ensure_release_imports_initialized(storage::meta::DriverTransaction& txn,
                                                             std::string_view index, std::string_view project);
// True only when the marker row exists and is empty; reads in its own read
// transaction.
storage::meta::MetaResult<bool> release_imports_initialized(const storage::meta::MetaStore& store,
                                                            std::string_view index, std::string_view project);

// The release import part of writing an upload row (old value `old_text` when
// the row existed, new value `new_text`): checks the new file against its
// release and moves the counts. The caller writes the row in the same
// transaction; on failure the transaction must be dropped. `check` clear moves
// the counts without checking the new declarations (callers that validated
// them already).
std::expected<void, ReleaseImportFailure> sync_release_imports_for_upload_row(
    storage::meta::DriverTransaction& txn, std::string_view index, std::string_view project,
    const std::optional<std::string>& old_text, std::string_view new_text, bool check = true);

}  // namespace didiz::pypi
