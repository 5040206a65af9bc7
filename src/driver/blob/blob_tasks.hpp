#pragma once
// The bodies of the filesystem blob store's blocking tasks: the health probe,
// one page of a blob scan, and the presence filter of a digest set. Each owns
// its inputs (a copy of the store handle, and for the probe the worker permit,
// released only when the body ends), runs once on a blocking-pool thread and
// hands one result back through its join handle.
//
// Thread-safety: plain blocking functions over owned inputs; never call them
// on an I/O thread.

#include <cstddef>
#include <optional>
#include <string>
#include <unordered_set>

#include "core/async/semaphore.hpp"
#include "storage/blob/store.hpp"

namespace didiz::driver::blob {

// The store's health check; the permit goes back after the store copy.
storage::blob::BlobStatus probe_filesystem_health(storage::blob::FileBlobStore store,
                                                  core::async::SemaphorePermit permit);

storage::blob::BlobResult<storage::blob::BlobListPage> scan_blob_page_blocking(storage::blob::FileBlobStore store,
                                                                               std::optional<std::string> cursor,
                                                                               std::size_t limit);

// The digests whose blob file exists (a directory counts as absent). The
// first digest whose metadata cannot be read fails the whole call with
// context ("filesystem", head, that digest); no partial set is returned.
storage::blob::BlobResult<std::unordered_set<std::string>> filter_present_blobs(
    storage::blob::FileBlobStore store, std::unordered_set<std::string> digests);

}  // namespace didiz::driver::blob
