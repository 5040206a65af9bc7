#pragma once
// The levels of a nested archive walk: where one level's bytes lie, the
// temporary files made while descending, and the walkers over one tar or zip
// level. Internal to the listing and reading operations.
//
// Thread-safety: values owned by one call.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "archive/io.hpp"
#include "archive/names.hpp"
#include "archive/tar.hpp"
#include "archive/zip.hpp"

namespace didiz::archive::detail {

// a + b, or the largest value when that overflows.
inline std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

// Where the bytes of one archive level lie: `length` absent means up to the
// end of the file.
struct ArchiveSource {
  std::optional<std::uint64_t> length;
  std::filesystem::path path;
  std::uint64_t offset = 0;
};

// Temporary files deleted (best effort) when the set is destroyed.
class TempFiles {
 public:
  TempFiles() = default;
  TempFiles(TempFiles&&) = default;
  TempFiles& operator=(TempFiles&&) = default;
  ~TempFiles();
  void add(std::filesystem::path path) { paths_.push_back(std::move(path)); }

 private:
  std::vector<std::filesystem::path> paths_;
};

struct OpenedArchive {
  ArchiveSource source;
  ArchiveKind kind;
  TempFiles temp_files;
};

ArchiveResult<OpenedArchive> open_nested_archive(const ArchiveClassifier& classifier, std::string_view archive_name,
                                                 const std::filesystem::path& file,
                                                 std::span<const std::string> containers);

// Calls `visit` for each regular-file member of a tar level, in archive order,
// with the reader at the start of its data; stops when `visit` returns false.
// A member path that is not UTF-8 fails the walk.
using TarVisitor = std::function<ArchiveResult<bool>(const TarEntry&, ByteReader& data)>;
ArchiveResult<void> walk_tar_level(const FileWindow& window, ArchiveKind kind, const TarVisitor& visit);

// Calls `visit` for each file entry of a zip level in central-directory order
// with the position of its data; every entry is opened first (a refusal fails
// the walk), then directories and symbolic links are passed over.
using ZipVisitor = std::function<ArchiveResult<bool>(const ZipEntry&, std::uint64_t data_offset)>;
ArchiveResult<void> walk_zip_level(const ZipArchive& zip, const ZipVisitor& visit);

// Copies at most `declared` bytes of `reader` into a new temporary file.
ArchiveResult<std::filesystem::path> extract_member_to_temp(ByteReader& reader, std::uint64_t declared);

}  // namespace didiz::archive::detail
