#pragma once
// The stored PEP 658 metadata digests of a page's files that do not advertise
// their metadata themselves.
//
// Blocking; async callers use the blocking pool.

#include <map>
#include <span>
#include <string>

#include "ecosystem/pypi/simple/incoming_file.hpp"
#include "storage/meta/store.hpp"

namespace didiz::pypi {

// For the wheels and sdists (".whl" / ".tar.gz" in any case) that advertise
// neither "core-metadata" nor "dist-info-metadata": sha256 -> the stored
// metadata row's text, read in one snapshot, each digest once. Files without a
// row are left out; a value that is not UTF-8 fails naming its row.
storage::meta::MetaResult<std::map<std::string, std::string>> load_page_metadata_records(
    const storage::meta::MetaStore& store, std::span<const IncomingFile> files);

}  // namespace didiz::pypi
