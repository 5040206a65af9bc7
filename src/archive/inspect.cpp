#include "archive/inspect.hpp"

#include <algorithm>

#include "archive/level.hpp"
#include "core/try.hpp"

namespace didiz::archive {

using detail::ArchiveSource;
using detail::OpenedArchive;
using detail::saturating_add;

namespace {

// Reads `chunk` bytes into a buffer reserved for them; a shortfall is a
// truncated member.
ArchiveResult<MemberChunk> read_member_chunk(ByteReader& reader, std::uint64_t offset, std::uint64_t chunk,
                                             std::uint64_t size) {
  MemberChunk out;
  out.offset = offset;
  // The buffer grows with what arrives, so a member that declares more than
  // it holds never costs its declared size in memory.
  constexpr std::uint64_t kGrowth = 1 << 20;
  out.bytes.reserve(static_cast<std::size_t>(std::min(chunk, kGrowth)));
  std::uint64_t got = 0;
  while (got < chunk) {
    const std::size_t piece = static_cast<std::size_t>(std::min(chunk - got, kGrowth));
    out.bytes.resize(static_cast<std::size_t>(got) + piece);
    auto n = DIDIZ_TRY(read_full(reader, std::span<char>(out.bytes.data() + got, piece)));
    got += n;
    if (n < piece) break;
  }
  if (got < chunk) return std::unexpected(ArchiveError::truncated_member(size, offset + got));
  out.next_offset = offset + chunk;
  out.size = size;
  out.has_more = out.next_offset < size;
  return out;
}

// Skips to `offset` and reads the chunk; shared by tar members and decoded zip
// members, which are both reached only by reading what comes before.
ArchiveResult<MemberChunk> read_sequential(ByteReader& reader, std::uint64_t offset, std::uint64_t chunk,
                                           std::uint64_t size) {
  auto skipped = DIDIZ_TRY(skip_bytes(reader, offset));
  if (skipped < offset) return std::unexpected(ArchiveError::truncated_member(size, skipped));
  return read_member_chunk(reader, offset, chunk, size);
}

ArchiveResult<MemberChunk> read_from_tar(const FileWindow& window, ArchiveKind kind, const std::string& target,
                                         std::uint64_t offset, std::uint64_t max_len) {
  std::optional<ArchiveResult<MemberChunk>> result;
  auto walked =
      detail::walk_tar_level(window, kind, [&](const TarEntry& e, ByteReader& data) -> ArchiveResult<bool> {
        auto path = normalize_member_path(e.path);
        if (!path || *path != target) return true;
        if (offset > e.size) {
          result = std::unexpected(ArchiveError::invalid_range(offset, e.size));
          return false;
        }
        const std::uint64_t chunk = std::min(max_len, e.size - offset);
        if (saturating_add(saturating_add(e.data_position, offset), chunk) > kMaxDecompressedBytes) {
          result = std::unexpected(ArchiveError::inspection_limit_exceeded(kMaxDecompressedBytes));
          return false;
        }
        result = read_sequential(data, offset, chunk, e.size);
        return false;
      });
  if (!walked) return std::unexpected(std::move(walked.error()));
  if (!result) return std::unexpected(ArchiveError::member_not_found());
  return std::move(*result);
}

ArchiveResult<MemberChunk> read_from_zip(const FileWindow& window, const std::string& target, std::uint64_t offset,
                                         std::uint64_t max_len) {
  auto zip = DIDIZ_TRY(ZipArchive::open(window));
  std::optional<ZipEntry> found;
  std::uint64_t data_at = 0;
  DIDIZ_TRY_VOID(detail::walk_zip_level(zip, [&](const ZipEntry& e, std::uint64_t at) -> ArchiveResult<bool> {
    auto path = normalize_member_path(e.name);
    if (!path || *path != target) return true;
    found = e;
    data_at = at;
    return false;
  }));
  if (!found) return std::unexpected(ArchiveError::member_not_found());
  const ZipEntry& e = *found;
  const std::uint64_t size = e.uncompressed_size;
  // The member is opened before its range is checked: an archive the reader
  // refuses reports that, whatever range was asked for.
  if (e.method == ZipArchive::kStored && e.compressed_size == size) {
    // Stored bytes are reached by seeking: no scan of what precedes the offset.
    if (offset > size) return std::unexpected(ArchiveError::invalid_range(offset, size));
    const std::uint64_t chunk = std::min(max_len, size - offset);
    RangeReader data(window, saturating_add(data_at, offset), chunk);
    return read_member_chunk(data, offset, chunk, size);
  }
  auto reader = DIDIZ_TRY(zip.open_entry(e));
  if (offset > size) return std::unexpected(ArchiveError::invalid_range(offset, size));
  const std::uint64_t chunk = std::min(max_len, size - offset);
  if (saturating_add(offset, chunk) > kMaxDecompressedBytes) {
    return std::unexpected(ArchiveError::inspection_limit_exceeded(kMaxDecompressedBytes));
  }
  return read_sequential(*reader, offset, chunk, size);
}

}  // namespace

ArchiveResult<std::vector<ArchiveMember>> list_archive_members(const ArchiveClassifier& classifier,
                                                               std::string_view archive_name,
                                                               const std::filesystem::path& file,
                                                               std::span<const std::string> containers) {
  auto opened = DIDIZ_TRY(detail::open_nested_archive(classifier, archive_name, file, containers));
  auto window = DIDIZ_TRY(FileWindow::open(opened.source.path, opened.source.offset, opened.source.length));

  std::vector<ArchiveMember> members;
  const auto push = [&](std::string_view raw_path, std::uint64_t size) -> ArchiveResult<bool> {
    auto path = normalize_member_path(raw_path);
    if (!path) return true;  // an unsafe path is never listed, and never readable
    if (members.size() >= kMaxListedMembers) {
      return std::unexpected(ArchiveError::too_many_entries(kMaxListedMembers));
    }
    const MemberKind kind = classifier.member_kind(*path);
    members.push_back(ArchiveMember{std::move(*path), size, kind, kind == MemberKind::kText});
    return true;
  };

  ArchiveResult<void> walked;
  if (opened.kind == ArchiveKind::kZip) {
    auto zip = DIDIZ_TRY(ZipArchive::open(window));
    members.reserve(static_cast<std::size_t>(std::min(zip.entry_count(), kMaxListedMembers)));
    walked = detail::walk_zip_level(
        zip, [&](const ZipEntry& e, std::uint64_t) { return push(e.name, e.uncompressed_size); });
  } else {
    walked = detail::walk_tar_level(window, opened.kind,
                                    [&](const TarEntry& e, ByteReader&) { return push(e.path, e.size); });
  }
  if (!walked) return std::unexpected(std::move(walked.error()));
  std::stable_sort(members.begin(), members.end());
  return members;
}

ArchiveResult<MemberChunk> read_archive_member(const ArchiveClassifier& classifier, std::string_view archive_name,
                                               const std::filesystem::path& file,
                                               std::span<const std::string> containers,
                                               std::string_view member_path, std::uint64_t offset,
                                               std::uint64_t max_len) {
  auto target = DIDIZ_TRY(normalize_member_path(member_path));
  if (classifier.member_kind(target) != MemberKind::kText) {
    return std::unexpected(ArchiveError::binary_member(target));
  }
  auto opened = DIDIZ_TRY(detail::open_nested_archive(classifier, archive_name, file, containers));
  auto window = DIDIZ_TRY(FileWindow::open(opened.source.path, opened.source.offset, opened.source.length));
  if (opened.kind == ArchiveKind::kZip) return read_from_zip(window, target, offset, max_len);
  return read_from_tar(window, opened.kind, target, offset, max_len);
}

}  // namespace didiz::archive
