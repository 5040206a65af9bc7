#include "storage/blob/stage.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/invariant.hpp"
#include "core/try.hpp"
#include "log/log.hpp"

namespace didiz::storage::blob {

namespace {

constexpr std::string_view kStoreTarget = "didiz_storage::blob::store";

}  // namespace

StagePathGuard StagePathRegistry::register_path(const std::filesystem::path& path) {
  {
    std::lock_guard lock(mu_);
    ++owned_[path];
  }
  return StagePathGuard(shared_from_this(), path);
}

bool StagePathRegistry::is_owned(const std::filesystem::path& path) const {
  std::lock_guard lock(mu_);
  return owned_.contains(path);
}

void StagePathRegistry::unregister(const std::filesystem::path& path) {
  std::lock_guard lock(mu_);
  auto it = owned_.find(path);
  if (it == owned_.end()) core::invariant_failed("an owned path stays registered until its guard drops");
  if (--it->second == 0) owned_.erase(it);
}

StagePathGuard& StagePathGuard::operator=(StagePathGuard&& o) noexcept {
  if (this != &o) {
    reset();
    registry_ = std::move(o.registry_);
    path_ = std::move(o.path_);
  }
  return *this;
}

void StagePathGuard::reset() {
  if (registry_) registry_->unregister(path_);
  registry_.reset();
}

IoResult<StageWriter> StageWriter::create(const std::filesystem::path& dir,
                                          const std::shared_ptr<StagePathRegistry>& registry) {
  if (auto made = fs::create_directories(dir); !made) return std::unexpected(std::move(made.error()).with_path(dir));
  auto file = DIDIZ_TRY(create_unique_temp_file(dir, kStagePrefix, kRandomNameLength, ""));
  StageWriter w;
  w.registration_ = registry->register_path(file.path.path());
  w.path_ = std::move(file.path);
  w.file_ = std::move(file.fd);
  w.buffer_ = std::make_unique_for_overwrite<char[]>(kStageBufferBytes);
  return w;
}

IoStatus StageWriter::flush_buffer() {
  if (buffered_ == 0) return {};
  auto st = fs::write_all(file_.get(), std::span<const char>(buffer_.get(), buffered_));
  if (!st) return st;
  buffered_ = 0;
  return {};
}

IoStatus StageWriter::write_chunk(std::string_view bytes) {
  if (bytes.size() <= kStageBufferBytes - buffered_) {
    std::memcpy(buffer_.get() + buffered_, bytes.data(), bytes.size());
    buffered_ += bytes.size();
  } else {
    if (auto st = flush_buffer(); !st) return st;
    if (bytes.size() < kStageBufferBytes) {
      std::memcpy(buffer_.get(), bytes.data(), bytes.size());
      buffered_ = bytes.size();
    } else if (auto st = fs::write_all(file_.get(), bytes); !st) {
      return st;
    }
  }
  sha_.update(bytes);
  size_ += bytes.size();
  return {};
}

IoResult<FinishedStage> StageWriter::finish(StageWriter w) {
  // On failure `w` is destroyed on return: the file closes, its name is
  // deleted and the registration dropped.
  DIDIZ_TRY_VOID(w.flush_buffer());
  DIDIZ_TRY_VOID(fs::sync_file(w.file_.get()));
  w.file_.reset();
  w.buffer_.reset();
  FinishedStage out;
  out.digest = w.sha_.finish_hex();
  out.size = w.size_;
  out.path = std::move(w.path_);
  out.registration = std::move(w.registration_);
  return out;
}

std::pair<TempPath, StagePathGuard> StageWriter::close(StageWriter w) {
  w.file_.reset();
  w.buffer_.reset();
  return {std::move(w.path_), std::move(w.registration_)};
}

namespace {

// Calls `visit(path, stat)` for every stage file (name at least 13 bytes and
// starting ".didiz-stage-") below `root`, links skipped; a visitor answering an
// error ends the walk with it. A directory that vanished meanwhile is skipped.
using StageVisitor = std::function<IoStatus(const std::filesystem::path&, const struct stat&)>;

IoStatus walk_stage_files(const std::filesystem::path& root, const StageVisitor& visit) {
  std::vector<std::filesystem::path> stack{root};
  while (!stack.empty()) {
    std::filesystem::path dir = std::move(stack.back());
    stack.pop_back();
    auto names = fs::list_directory(dir);
    if (!names) {
      if (names.error().kind() == IoErrorKind::NotFound) continue;
      return std::unexpected(std::move(names.error()));
    }
    for (std::string_view name : *names) {
      auto path = dir / name;
      auto st = fs::lstat_path(path);
      if (!st) {
        if (st.error().kind() == IoErrorKind::NotFound) continue;
        return std::unexpected(std::move(st.error()).with_path(path));
      }
      if (S_ISLNK(st->st_mode)) continue;
      if (S_ISDIR(st->st_mode)) {
        stack.push_back(std::move(path));
        continue;
      }
      if (name.size() >= kStagePrefix.size() && name.starts_with(kStagePrefix)) {
        if (auto r = visit(path, *st); !r) return r;
      }
    }
  }
  return {};
}

std::unexpected<BlobError> walk_failure(IoError error, BlobOperation op) {
  return blob_fail(BlobError::io(std::move(error)).with_context(kFilesystemBackend, op));
}

}  // namespace

BlobResult<std::uint64_t> sweep_abandoned_stages(const std::filesystem::path& root, const StagePathRegistry& registry,
                                                 std::chrono::system_clock::time_point now) {
  std::uint64_t removed = 0;
  // Registered paths are absolute; walk an absolute root so they compare equal.
  std::error_code ec;
  auto abs_root = std::filesystem::absolute(root, ec);
  if (ec) return walk_failure(IoError::from_error_code(ec).with_path(root), BlobOperation::Delete);
  auto walked = walk_stage_files(abs_root, [&](const std::filesystem::path& path, const struct stat& st) -> IoStatus {
    if (registry.is_owned(path)) return {};
    auto mtime = fs::modified_time(st);
    if (mtime > now || now - mtime < kAbandonedStageAge) return {};
    if (auto gone = fs::remove_file(path); !gone) {
      DIDIZ_WARN(kStoreTarget, "retained an abandoned blob stage", {"error", gone.error().message()},
                 {"path", path.string()});
      return {};
    }
    ++removed;
    return {};
  });
  if (!walked) return walk_failure(std::move(walked.error()), BlobOperation::Delete);
  return removed;
}

BlobResult<StageUsage> count_stage_files(const std::filesystem::path& root) {
  StageUsage usage;
  auto walked = walk_stage_files(root, [&](const std::filesystem::path&, const struct stat& st) -> IoStatus {
    ++usage.files;
    usage.bytes += static_cast<std::uint64_t>(st.st_size);
    return {};
  });
  if (!walked) return walk_failure(std::move(walked.error()), BlobOperation::List);
  return usage;
}

}  // namespace didiz::storage::blob
