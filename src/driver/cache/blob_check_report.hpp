#pragma once
// The cache consistency check (`cache fsck` and its endpoint): one line per
// problem, then "ok\n" or "problems\t<count>\n".
//
// In order: every ecosystem a stored repository names must have an installed
// maintenance driver ("metadata\t<ecosystem>\tmissing checker\n"); each
// installed driver, in name order, checks its own metadata and writes its
// lines; then every file of the filesystem blob tree must sit at its content
// address ("blob\tpath\t<path>\tinvalid content-addressed path\n"), be
// readable ("blob\tread\t<hex>\t<error>\n") and hash to it
// ("blob\thash\t<hex>\tdigest mismatch\n"). Problems are counted, not errors;
// the report fails only when it cannot go on (see CacheMaintenanceError), and
// then writes no summary. The S3 backend fails the blob phase with "scan blob
// files" after the metadata lines. Nothing is modified.
//
// Thread-safety: blocking (a read transaction, the walk, hashing every blob).

#include "driver/cache/cache_maintenance.hpp"

namespace didiz::driver::cache {

CacheResult<> blob_check_report(const CacheMaintenanceDrivers& drivers, const storage::meta::MetaStore& store,
                                const storage::blob::BlobBackend& backend, const index::EcosystemRegistry& activated,
                                ReportSink& sink);

}  // namespace didiz::driver::cache
