#include "archive/level.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "archive/inspect.hpp"
#include "core/env/file_system.hpp"
#include "core/text/utf8.hpp"
#include "core/try.hpp"

namespace didiz::archive::detail {

namespace {

constexpr std::size_t kCopyPiece = 8192;

}  // namespace

TempFiles::~TempFiles() {
  for (const auto& p : paths_) {
    std::error_code ignored;
    std::filesystem::remove(p, ignored);
  }
}

ArchiveResult<std::filesystem::path> extract_member_to_temp(ByteReader& reader, std::uint64_t declared) {
  std::error_code ec;
  const auto dir = std::filesystem::temp_directory_path(ec);
  if (ec) return std::unexpected(ArchiveError::read(ec.message()));
  // The name is ours and random; nothing of the member's name reaches the disk.
  std::string templ = (dir / "didiz-archive-XXXXXX").string();
  // mkstemp opens without O_CLOEXEC; mkostemp adds it, so a child process
  // never inherits the extracted member.
  core::env::UniqueFd fd(::mkostemp(templ.data(), O_CLOEXEC));
  if (!fd.valid()) return std::unexpected(ArchiveError::read(os_error_text(errno)));
  std::filesystem::path path(templ);
  TempFiles cleanup;  // removes the file unless the copy succeeds
  cleanup.add(path);

  char piece[kCopyPiece];
  std::uint64_t copied = 0;
  ArchiveResult<void> outcome;
  while (copied < declared) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kCopyPiece, declared - copied));
    auto n = reader.read(std::span<char>(piece, want));
    if (!n) {
      outcome = std::unexpected(std::move(n.error()));
      break;
    }
    if (*n == 0) break;
    if (auto w = core::env::write_all(fd.get(), std::span<const char>(piece, *n)); !w) {
      outcome = std::unexpected(ArchiveError::read(w.error().text()));
      break;
    }
    copied += *n;
  }
  if (::close(fd.release()) != 0 && outcome) outcome = std::unexpected(ArchiveError::read(os_error_text(errno)));
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  if (copied < declared) return std::unexpected(ArchiveError::truncated_member(declared, copied));
  cleanup = TempFiles();  // keep the file: the caller owns it now
  return path;
}

ArchiveResult<void> walk_tar_level(const FileWindow& window, ArchiveKind kind, const TarVisitor& visit) {
  TarStream stream(window, kind == ArchiveKind::kTarGz, kMaxDecompressedBytes);
  TarReader& tar = stream.reader();
  while (true) {
    auto entry = DIDIZ_TRY(tar.next());
    if (!entry) return {};
    if (!entry->is_regular_file()) continue;
    if (!core::text::is_valid_utf8(entry->path)) {
      return std::unexpected(ArchiveError::read("tar member path is not valid UTF-8"));
    }
    auto go_on = DIDIZ_TRY(visit(*entry, tar.data()));
    if (!go_on) return {};
  }
}

ArchiveResult<void> walk_zip_level(const ZipArchive& zip, const ZipVisitor& visit) {
  return zip.for_each_entry([&](ZipEntry&& e) -> ArchiveResult<bool> {
    auto at = DIDIZ_TRY(zip.data_offset(e));
    if (e.is_directory() || e.is_symlink()) return true;
    return visit(e, at);
  });
}

namespace {


// Finds `target` in one level and turns it into the next level's source.
ArchiveResult<ArchiveSource> descend(const ArchiveSource& level, ArchiveKind kind, const std::string& target,
                                     TempFiles& temps) {
  auto window = DIDIZ_TRY(FileWindow::open(level.path, level.offset, level.length));
  std::optional<ArchiveSource> next;

  if (kind == ArchiveKind::kZip) {
    auto zip = DIDIZ_TRY(ZipArchive::open(window));
    auto walked = walk_zip_level(zip, [&](const ZipEntry& e, std::uint64_t data_at) -> ArchiveResult<bool> {
      auto path = normalize_member_path(e.name);
      if (!path || *path != target) return true;
      if (e.uncompressed_size > kMaxNestedArchiveBytes) {
        return std::unexpected(
            ArchiveError::nested_archive_too_large(target, e.uncompressed_size, kMaxNestedArchiveBytes));
      }
      if (e.method == ZipArchive::kStored && !e.is_encrypted() && e.compressed_size == e.uncompressed_size) {
        next = ArchiveSource{e.uncompressed_size, level.path, saturating_add(level.offset, data_at)};
        return false;
      }
      auto reader = DIDIZ_TRY(zip.open_entry(e));
      auto file = DIDIZ_TRY(extract_member_to_temp(*reader, e.uncompressed_size));
      temps.add(file);
      next = ArchiveSource{std::nullopt, file, 0};
      return false;
    });
    if (!walked) return std::unexpected(std::move(walked.error()));
  } else {
    DIDIZ_TRY_VOID(walk_tar_level(window, kind, [&](const TarEntry& e, ByteReader& data) -> ArchiveResult<bool> {
      auto path = normalize_member_path(e.path);
      if (!path || *path != target) return true;
      if (e.size > kMaxNestedArchiveBytes) {
        return std::unexpected(ArchiveError::nested_archive_too_large(target, e.size, kMaxNestedArchiveBytes));
      }
      if (saturating_add(e.data_position, e.size) > kMaxDecompressedBytes) {
        return std::unexpected(ArchiveError::inspection_limit_exceeded(kMaxDecompressedBytes));
      }
      auto file = DIDIZ_TRY(extract_member_to_temp(data, e.size));
      temps.add(file);
      next = ArchiveSource{std::nullopt, file, 0};
      return false;
    }));
  }
  if (!next) return std::unexpected(ArchiveError::member_not_found());
  return std::move(*next);
}

}  // namespace

ArchiveResult<OpenedArchive> open_nested_archive(const ArchiveClassifier& classifier, std::string_view archive_name,
                                                 const std::filesystem::path& file,
                                                 std::span<const std::string> containers) {
  if (containers.size() > kMaxNestingDepth) {
    return std::unexpected(ArchiveError::nesting_too_deep(containers.size(), kMaxNestingDepth));
  }
  const auto outer = classifier.archive_kind(archive_name);
  if (!outer) return std::unexpected(ArchiveError::unsupported());
  OpenedArchive opened{ArchiveSource{std::nullopt, file, 0}, *outer, TempFiles()};
  for (const auto& container : containers) {
    auto target = DIDIZ_TRY(normalize_member_path(container));
    const auto next_kind = classifier.archive_kind(target);
    if (!next_kind) return std::unexpected(ArchiveError::unsupported_nested_archive(target));
    // On failure `opened` goes out of scope and its temporary files with it.
    auto next = DIDIZ_TRY(descend(opened.source, opened.kind, target, opened.temp_files));
    opened.source = std::move(next);
    opened.kind = *next_kind;
  }
  return opened;
}

}  // namespace didiz::archive::detail
