#pragma once
// Keys of the Python index's rows in the store's driver table: "pypi", NUL, one
// kind letter, NUL, then the parts joined by "/" as they are (no escaping).
//
// Pure functions; safe from any thread.

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

namespace didiz::pypi {

// Row kinds used by the record stores.
inline constexpr char kUploadRowKind = 'u';
inline constexpr char kOverrideRowKind = 'o';
inline constexpr char kReleaseImportsRowKind = 'q';
inline constexpr char kReleaseImportsMarkerKind = 'z';
inline constexpr char kCachedPageRowKind = 'i';
inline constexpr char kFreshnessOverlayRowKind = 'h';
inline constexpr char kProjectRowKind = 'p';
inline constexpr char kFileUrlRowKind = 'f';
inline constexpr char kMetadataRowKind = 'd';
inline constexpr char kPublicationRowKind = 'n';
inline constexpr char kProvenanceRowKind = 'a';
inline constexpr char kSummaryCountRowKind = 'k';
inline constexpr char kSummaryOrderRowKind = 'w';
inline constexpr char kProjectStatusRowKind = 's';
inline constexpr char kMissingProjectRowKind = 'x';
inline constexpr char kActiveVersionRowKind = 'v';
inline constexpr char kAttestationRowKind = 't';
inline constexpr char kProjectCountersRowKind = 'l';
inline constexpr char kCatalogStateRowKind = 'c';
inline constexpr char kCatalogProjectRowKind = 'g';
inline constexpr char kReleaseMetadataRowKind = 'b';
inline constexpr char kNewReleaseRowKind = 'e';

// "pypi\0<kind>\0": the 7 bytes every row of a kind begins with.
std::string pypi_kind_prefix(char kind);
inline constexpr std::size_t kPypiKindPrefixSize = 7;

// "pypi\0<kind>\0" followed by the parts joined by "/".
std::string pypi_row_key(char kind, std::initializer_list<std::string_view> parts);
// The same with a trailing "/": the prefix of every row below the parts.
std::string pypi_row_prefix(char kind, std::initializer_list<std::string_view> parts);

}  // namespace didiz::pypi
