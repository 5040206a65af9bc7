#pragma once
// What a name says about an archive or a member: the archive kind of a file
// name, the member kind of a member path, and the one rule that turns an
// archive member path into a safe relative path.
//
// Member paths are data from the archive, never paths on our disk: nothing
// here touches the file system.
//
// Stateless free functions; safe from any thread.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "archive/error.hpp"

namespace didiz::archive {

// The kind of an archive by its name; a name that is not an archive has none.
enum class ArchiveKind : std::uint8_t { kZip, kTar, kTarGz };

// The kind of a member by its path. The order is part of the member order of a
// listing.
enum class MemberKind : std::uint8_t { kArchive, kText, kBinary, kUnknown };

// "archive", "text", "binary" or "unknown".
std::string_view member_kind_name(MemberKind kind);

// Zip for a final segment ending ".zip", Tar for ".tar", TarGz for a name
// ending ".tar.gz" or ".tgz" (ASCII case ignored); nothing otherwise, also for a
// final segment that is "..", has no extension or is only an extension (".zip").
std::optional<ArchiveKind> archive_kind_for_name(std::string_view name);

// Archive when the path has an archive kind, else Text or Binary by well-known
// base names and extensions, else Unknown.
MemberKind member_kind_for_name(std::string_view path);

// The path split at '/', "." segments dropped, joined again with '/'. Refused
// with UnsafeMember (carrying the path as received): a '\\' or NUL anywhere, an
// empty segment (empty path, leading or trailing '/', "//"), a ".." segment, or
// nothing left. Colons, spaces, other controls and non-ASCII stay.
ArchiveResult<std::string> normalize_member_path(std::string_view path);

// The caller's policy for one listing or read: the archive kind of the outer
// name and of each container path, and the member kind of a normalised path.
// Callers wrap the defaults to know their own file types.
struct ArchiveClassifier {
  std::function<std::optional<ArchiveKind>(std::string_view)> archive_kind = archive_kind_for_name;
  std::function<MemberKind(std::string_view)> member_kind = member_kind_for_name;
};

}  // namespace didiz::archive
