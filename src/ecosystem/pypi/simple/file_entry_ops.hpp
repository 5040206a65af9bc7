#pragma once
// Small operations on one simple-API file entry that several readers and
// writers share: whether a provenance link may be published or followed, the
// two metadata markers set as one value, and the entry's sha256 digest.
//
// Pure functions; safe from any thread.

#include <optional>
#include <string>
#include <string_view>

#include "ecosystem/pypi/simple/incoming_file.hpp"

namespace didiz::pypi {

// The URL when the link is one that may be followed: "https" with a host, or
// "http" to localhost, 127.0.0.0/8 or ::1, and in either case without a user
// name or password. Nothing for an absent or null link or any other URL.
std::optional<std::string> accepted_provenance_link(const ProvenanceLink& link);
// A URL link that fails the rule becomes absent; absent, null and accepted
// links stay.
void drop_unaccepted_provenance_link(IncomingFile& file);
// Both markers take `marker` (each its own copy of the digests).
void set_file_metadata_marker(IncomingFile& file, const MetadataMarker& marker);
void clear_file_metadata_marker(IncomingFile& file);
// The entry named exactly "sha256".
std::optional<std::string> file_sha256_digest(const DigestMap& hashes);

}  // namespace didiz::pypi
