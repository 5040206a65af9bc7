#pragma once
// The blobs the Python index's rows name, for the backup, its verification,
// the orphaned-blob purge and the checkpoint scanner: the digest at the end of
// each file-URL key, both digests of each PEP 658 row, the metadata digest of
// each publication, the file (and metadata) digests of each upload and the
// document of each provenance reference. Index pages, project, override and
// summary rows name none (a page's files count through their file-URL rows).
//
// A row that names a blob in a malformed way fails the whole answer: a blob
// it means to keep must never look unreferenced.
//
// Read-only and blocking: runs on the caller's thread.

#include <map>
#include <set>
#include <string>

#include "ecosystem/pypi/store/store_error.hpp"
#include "storage/meta/store.hpp"

namespace didiz::pypi {

// Families f, d, n, u, a, each in its own read snapshot, rows in key order. A
// file-URL key without three non-empty parts is skipped.
PypiStoreResult<std::set<std::string>> scan_pypi_blob_references(const storage::meta::MetaStore& store);

// The same over rows held in memory (full key to value), rows of any other
// family or ecosystem ignored. Here a file-URL key without three non-empty
// parts fails.
PypiStoreResult<std::set<std::string>> pypi_blob_references_in_rows(const std::map<std::string, std::string>& rows);

}  // namespace didiz::pypi
