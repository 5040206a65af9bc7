#pragma once
// Keys of the Python index's rows in the store's driver table: "pypi", NUL, one
// kind letter, NUL, then the parts joined by "/" as they are (no escaping).
//
// Pure functions; safe from any thread.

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

// "pypi\0<kind>\0" followed by the parts joined by "/".
std::string pypi_row_key(char kind, std::initializer_list<std::string_view> parts);
// The same with a trailing "/": the prefix of every row below the parts.
std::string pypi_row_prefix(char kind, std::initializer_list<std::string_view> parts);

}  // namespace didiz::pypi
