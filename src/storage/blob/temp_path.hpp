#pragma once
// Owned temporary paths and the unique-name creation of the blob store's local
// files (stage files ".didiz-stage-XXXXXX", lease files ".didiz-lease-XXXXXX").
//
// A TempPath deletes its file when it is destroyed, unless the file was renamed
// away (release()) or is to stay (keep()); a file already gone is the normal case
// after a rename and is not an error. create_unique_temp_file creates a new file
// exclusively under a fresh random name, retrying on collisions, so two writers
// never share a stage.
//
// Thread-safety: a TempPath is owned by one holder; the functions are safe from
// any thread (the name generator is per thread).

#include <cstddef>
#include <filesystem>
#include <string_view>

#include "storage/blob/file_ops.hpp"
#include "storage/blob/io_error.hpp"

namespace didiz::storage::blob {

class TempPath {
 public:
  TempPath() = default;
  TempPath(TempPath&& o) noexcept;
  TempPath& operator=(TempPath&& o) noexcept;
  TempPath(const TempPath&) = delete;
  TempPath& operator=(const TempPath&) = delete;
  ~TempPath();

  // Takes over an existing path; a relative one is made absolute against the
  // current directory. An empty path is refused (kind InvalidInput).
  static IoResult<TempPath> adopt(const std::filesystem::path& path);
  // Guards a file this process just created. REQUIRES: `absolute` is absolute.
  static TempPath owning(std::filesystem::path absolute) { return TempPath(std::move(absolute)); }

  const std::filesystem::path& path() const { return path_; }
  bool empty() const { return path_.empty(); }
  bool kept() const { return keep_; }
  // Forget the path without deleting (its file was moved away).
  void release() { path_.clear(); }
  // Leave the file in place when destroyed.
  void keep() { keep_ = true; }
  // Delete the file now unless kept, ignoring errors; the guard then holds nothing.
  void remove_now();

 private:
  explicit TempPath(std::filesystem::path p) : path_(std::move(p)) {}
  std::filesystem::path path_;
  bool keep_ = false;
};

struct UniqueFile {
  fs::UniqueFd fd;  // open for reading and writing
  TempPath path;
};

inline constexpr std::string_view kStagePrefix = ".didiz-stage-";
inline constexpr std::string_view kLeasePrefix = ".didiz-lease-";
inline constexpr std::size_t kRandomNameLength = 6;

// Creates a new file named prefix + `random_len` characters of A-Z, a-z, 0-9 +
// suffix in `dir`, exclusively. Up to 65,536 attempts (one when random_len is 0);
// when every name exists: kind AlreadyExists "too many temporary files exist".
IoResult<UniqueFile> create_unique_temp_file(const std::filesystem::path& dir, std::string_view prefix,
                                             std::size_t random_len, std::string_view suffix);

}  // namespace didiz::storage::blob
