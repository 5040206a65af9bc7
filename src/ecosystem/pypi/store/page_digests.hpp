#pragma once
// The artifact digests that stored rows name: the files of a cached page body
// and the file (and metadata file) of an upload row. The cache purge keeps a
// metadata row while any of them still names its artifact.
//
// Pure functions; safe from any thread.

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "ecosystem/pypi/simple/project_page.hpp"

namespace didiz::pypi {

// Parses the simple-API project detail `body`; adds the sha256 of every listed
// file to `files` and, for files whose metadata entry carries a sha256 hash,
// the file's own sha256 to `with_metadata` (the digests that key metadata
// rows). Files without a sha256 are skipped. Digests are taken as stored.
std::expected<void, SimpleParseError> collect_page_digests(std::string_view body, std::set<std::string>& files,
                                                           std::set<std::string>& with_metadata);

// The file's sha256 and, when the record's metadata entry carries a sha256,
// that digest too; each must be 64 lowercase hex. None for a row that does
// not read or whose file digest is missing or malformed.
std::optional<std::vector<std::string>> upload_record_digests(std::string_view value);

}  // namespace didiz::pypi
