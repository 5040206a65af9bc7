#include "ecosystem/pypi/archive/inspection.hpp"

#include <cstdio>
#include <cstdlib>
#include <map>

#include <fmt/format.h>

#include "core/text/utf8.hpp"
#include "core/try.hpp"

namespace didiz::pypi {

using archive::ArchiveError;
using archive::ArchiveResult;

ArchiveError invalid_sdist(std::string_view detail) { return ArchiveError::invalid(fmt::format("invalid sdist: {}", detail)); }
ArchiveError invalid_wheel(std::string_view detail) { return ArchiveError::invalid(fmt::format("invalid wheel: {}", detail)); }

namespace detail {

std::optional<std::uint64_t> parse_decimal_u64(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    if (value > (UINT64_MAX - d) / 10) return std::nullopt;
    value = value * 10 + d;
  }
  return value;
}

std::string duplicate_member_detail(std::string_view name, bool first_is_dir, bool second_is_dir) {
  if (first_is_dir && second_is_dir) return fmt::format("duplicate directory member {}", name);
  if (!first_is_dir && !second_is_dir) return fmt::format("duplicate file member {}", name);
  return fmt::format("member {} is both a file and a directory", name);
}

ArchiveResult<void> scan_duplicate_zip_names(const archive::ZipArchive& zip, Invalid invalid) {
  std::map<std::string, bool, std::less<>> seen;
  std::optional<ArchiveError> found;
  DIDIZ_TRY_VOID(zip.scan_raw_names([&](std::string_view raw) -> ArchiveResult<bool> {
    bool is_dir = false;
    if (!raw.empty() && raw.back() == '/') {
      raw.remove_suffix(1);
      is_dir = true;
    }
    auto [it, inserted] = seen.try_emplace(std::string(raw), is_dir);
    if (!inserted) {
      found = invalid(duplicate_member_detail(core::text::utf8_lossy(raw), it->second, is_dir));
      return false;
    }
    return true;
  }));
  if (found) return std::unexpected(*found);
  return {};
}

ArchiveResult<void> check_expansion_ratio(const archive::ZipEntry& entry, std::string_view path, Invalid invalid) {
  if (entry.compressed_size <= UINT64_MAX / kMaxExpansionRatio &&
      entry.uncompressed_size > entry.compressed_size * kMaxExpansionRatio) {
    return std::unexpected(invalid(fmt::format("member {} declares {} bytes from {} compressed, above the {}:1 expansion limit",
                                               path, entry.uncompressed_size, entry.compressed_size,
                                               kMaxExpansionRatio)));
  }
  return {};
}

ArchiveResult<void> add_expanded_size(std::uint64_t& total, std::uint64_t size, Invalid invalid) {
  if (size > UINT64_MAX - total || total + size > kMaxExpandedBytes) {
    return std::unexpected(invalid(
        fmt::format("archive members expand to more than the upload validation limit of {} bytes", kMaxExpandedBytes)));
  }
  total += size;
  return {};
}

ArchiveError oversized_member(std::string_view path, std::uint64_t size, std::uint64_t limit, Invalid invalid) {
  return invalid(fmt::format("{} is {} bytes, above the upload validation limit of {} bytes", path, size, limit));
}

ArchiveResult<std::string> read_zip_member(const archive::ZipArchive& zip, const archive::ZipEntry& entry,
                                           std::string_view path, std::uint64_t limit, Invalid invalid) {
  if (entry.uncompressed_size > limit) return std::unexpected(oversized_member(path, entry.uncompressed_size, limit, invalid));
  auto reader = DIDIZ_TRY(zip.open_entry(entry));
  std::string out(static_cast<std::size_t>(entry.uncompressed_size), '\0');
  std::size_t filled = 0;
  // Reads on to the end of the member, where the reader checks the CRC-32.
  char tail[1];
  for (;;) {
    std::span<char> into = filled < out.size() ? std::span<char>(out.data() + filled, out.size() - filled)
                                               : std::span<char>(tail, sizeof tail);
    auto n = DIDIZ_TRY(reader->read(into));
    if (n == 0) break;
    if (filled >= out.size()) return std::unexpected(ArchiveError::read("zip member is longer than declared"));
    filled += n;
  }
  if (filled != out.size()) return std::unexpected(ArchiveError::read("zip member ended before its declared size"));
  return out;
}

}  // namespace detail
}  // namespace didiz::pypi
