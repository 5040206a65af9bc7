#include "storage/blob/file_walk.hpp"

#include <utility>

#include "storage/blob/file_ops.hpp"
#include "storage/blob/temp_path.hpp"

namespace didiz::storage::blob {

namespace {

std::unexpected<BlobError> list_failure(IoError error) {
  return blob_fail(BlobError::io(std::move(error)).with_context(kFilesystemBackend, BlobOperation::List));
}

}  // namespace

BlobFileWalk::BlobFileWalk(const std::filesystem::path& root) {
  std::filesystem::path top = root / "sha256";
  auto top_stat = fs::stat_path(top);
  if (top_stat && S_ISDIR(top_stat->st_mode)) stack_.push_back(std::move(top));
}

BlobResult<std::optional<BlobFileEntry>> BlobFileWalk::next() {
  for (;;) {
    while (at_ == names_.size()) {
      if (stack_.empty()) return std::nullopt;
      dir_ = std::move(stack_.back());
      stack_.pop_back();
      names_.clear();
      at_ = 0;
      auto names = fs::list_directory(dir_);
      if (!names) return list_failure(std::move(names.error()));  // names the directory
      names_ = std::move(*names);
    }
    const std::string& name = names_[at_++];
    std::filesystem::path path = dir_ / name;
    auto st = fs::lstat_path(path);
    if (!st) {
      if (st.error().kind() == IoErrorKind::NotFound) continue;
      return list_failure(std::move(st.error()).with_path(path));
    }
    if (S_ISLNK(st->st_mode)) continue;
    if (S_ISDIR(st->st_mode)) {
      stack_.push_back(std::move(path));
      continue;
    }
    if (name.starts_with(kStagePrefix)) continue;
    return BlobFileEntry{std::move(path), *st};
  }
}

}  // namespace didiz::storage::blob
