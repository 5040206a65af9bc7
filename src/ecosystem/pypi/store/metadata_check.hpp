#pragma once
// The Python index's part of the cache check: reads, family by family, every
// row the index keeps and writes one line per problem:
//
//   metadata TAB pypi TAB <family label> TAB <key> TAB <problem> LF
//
// The key is the row key after its family prefix, as stored. Families come in
// a fixed order (index pages, file URLs, PEP 658 digests, publications,
// projects, uploads, overrides, provenance references), each in key order and
// each in its own read snapshot; the summary findings close the report. Rows
// whose text is not UTF-8 are listed after their family's other lines and
// followed by one uncounted "*" / "scan incomplete" line.
//
// Only reads. Blocking: runs on the caller's thread.

#include <cstdint>
#include <ostream>
#include <span>

#include "config/resolve/resolved_config.hpp"
#include "ecosystem/pypi/store/store_error.hpp"
#include "storage/blob/storage.hpp"
#include "storage/meta/store.hpp"

namespace didiz::pypi {

// Answers the number of problem lines written. Fails with the store's, the
// blob store's (an upload's blob cannot be looked up, as on S3) or the
// output's error; lines written before stay written.
PypiStoreResult<std::uint64_t> check_pypi_metadata(const storage::meta::MetaStore& store,
                                                   const storage::blob::BlobStorage& blobs,
                                                   std::span<const config::resolve::ResolvedIndex> indexes,
                                                   std::ostream& out);

}  // namespace didiz::pypi
