#include "archive/names.hpp"

#include <algorithm>
#include <array>

#include "core/text/ascii_case.hpp"

namespace didiz::archive {

namespace {

using core::text::ascii_iequals;
using core::text::ascii_lower;

bool iends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && ascii_iequals(text.substr(text.size() - suffix.size()), suffix);
}

// The text after the last '.', when there is a '.' that is not the first byte.
std::optional<std::string_view> extension_of(std::string_view base) {
  const auto dot = base.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return base.substr(dot + 1);
}

constexpr std::array<std::string_view, 16> kTextNames = {
    "NEWS",    "TODO",     "README",   "NOTICE",   "THANKS",    "LICENSE",   "LICENCE",   "COPYING",
    "AUTHORS", "CHANGES",  "INSTALL",  "MANIFEST", "Makefile",  "COPYRIGHT", "CHANGELOG", "CONTRIBUTORS",
};
constexpr std::array<std::string_view, 23> kTextExtensions = {
    "h",   "js",  "md",  "asc", "cfg", "cjs", "css",  "csv",  "hpp",  "ini",  "mjs",  "rst",
    "svg", "tsv", "txt", "xml", "yml", "conf", "html", "json", "lock", "toml", "yaml",
};
constexpr std::array<std::string_view, 15> kBinaryExtensions = {
    "a", "o", "so", "bmp", "bin", "dll", "exe", "gif", "ico", "jpg", "png", "jpeg", "wasm", "webp", "dylib",
};

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& set, std::string_view value) {
  return std::find(set.begin(), set.end(), value) != set.end();
}

}  // namespace

std::string_view member_kind_name(MemberKind kind) {
  switch (kind) {
    case MemberKind::kArchive: return "archive";
    case MemberKind::kText: return "text";
    case MemberKind::kBinary: return "binary";
    case MemberKind::kUnknown: return "unknown";
  }
  return "unknown";
}

std::optional<ArchiveKind> archive_kind_for_name(std::string_view name) {
  const auto sep = name.find_last_of("/\\");
  const std::string_view base = sep == std::string_view::npos ? name : name.substr(sep + 1);
  if (base.empty() || base == "..") return std::nullopt;
  const auto ext = extension_of(base);
  if (!ext) return std::nullopt;
  if (ascii_iequals(*ext, "zip")) return ArchiveKind::kZip;
  if (ascii_iequals(*ext, "tar")) return ArchiveKind::kTar;
  if (iends_with(name, ".tar.gz") || iends_with(name, ".tgz")) return ArchiveKind::kTarGz;
  return std::nullopt;
}

MemberKind member_kind_for_name(std::string_view path) {
  if (archive_kind_for_name(path)) return MemberKind::kArchive;
  const auto slash = path.rfind('/');
  const std::string_view base = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (contains(kTextNames, base)) return MemberKind::kText;
  const auto ext = extension_of(base);
  if (!ext || ext->empty()) return MemberKind::kUnknown;
  std::string lower(*ext);
  std::transform(lower.begin(), lower.end(), lower.begin(), ascii_lower);
  if (contains(kTextExtensions, lower)) return MemberKind::kText;
  if (contains(kBinaryExtensions, lower)) return MemberKind::kBinary;
  return MemberKind::kUnknown;
}

ArchiveResult<std::string> normalize_member_path(std::string_view path) {
  if (path.find('\\') != std::string_view::npos || path.find('\0') != std::string_view::npos) {
    return std::unexpected(ArchiveError::unsafe_member(path));
  }
  std::string out;
  out.reserve(path.size());
  std::size_t start = 0;
  while (true) {
    const auto end = path.find('/', start);
    const std::string_view segment = path.substr(start, end == std::string_view::npos ? path.npos : end - start);
    if (segment.empty() || segment == "..") return std::unexpected(ArchiveError::unsafe_member(path));
    if (segment != ".") {
      if (!out.empty()) out.push_back('/');
      out.append(segment);
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  if (out.empty()) return std::unexpected(ArchiveError::unsafe_member(path));
  return out;
}

}  // namespace didiz::archive
