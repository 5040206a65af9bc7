#pragma once
// BlobFileWalk: the files of a filesystem blob store, one at a time, for the
// operator reports that count, list and check them.
//
// The walk goes depth-first below <root>/sha256 with an explicit stack (the
// most recently found directory first, entries in the system's order). It
// never follows a symbolic link and skips stage files (".didiz-stage-…"). A
// missing or unreadable sha256 directory has no files; an entry that went
// away during the walk is skipped. Any other directory or entry that cannot be
// read fails with an Io BlobError of the filesystem backend's list operation,
// whose cause names the path.
//
// Thread-safety: owned by one holder; next() blocks on the file system (call
// it off the I/O threads).

#include <sys/stat.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "storage/blob/error.hpp"

namespace didiz::storage::blob {

struct BlobFileEntry {
  std::filesystem::path path;
  struct stat st;  // lstat of `path`
};

class BlobFileWalk {
 public:
  explicit BlobFileWalk(const std::filesystem::path& root);

  // The next blob file; nullopt once the walk is complete.
  BlobResult<std::optional<BlobFileEntry>> next();

 private:
  std::vector<std::filesystem::path> stack_;
  std::filesystem::path dir_;
  std::vector<std::string> names_;
  std::size_t at_ = 0;
};

}  // namespace didiz::storage::blob
