#include "storage/blob/lease.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <vector>

#include "core/try.hpp"

namespace didiz::storage::blob {

namespace {

constexpr std::size_t kCopyBuffer = 8192;

IoResult<fs::UniqueFd> open_cleanup_lock(const std::filesystem::path& lease_dir) {
  auto path = lease_dir / kCleanupLockName;
  auto fd = fs::open_file(path, O_RDWR | O_CREAT, 0644);
  if (!fd) return std::unexpected(std::move(fd.error()).with_path(path));
  return fd;
}

IoStatus copy_all(int from, int to) {
  char buf[kCopyBuffer];
  for (;;) {
    auto n = DIDIZ_TRY(fs::read_some(from, std::span<char>(buf, sizeof buf)));
    if (n == 0) return {};
    if (auto st = fs::write_all(to, std::span<const char>(buf, n)); !st) return st;
  }
}

}  // namespace

BlobLease::BlobLease(BlobLease&& o) noexcept
    : guard_(std::move(o.guard_)),
      lease_fd_(std::move(o.lease_fd_)),
      cleanup_fd_(std::move(o.cleanup_fd_)),
      active_(std::exchange(o.active_, false)) {}

BlobLease& BlobLease::operator=(BlobLease&& o) noexcept {
  if (this != &o) {
    release();
    guard_ = std::move(o.guard_);
    lease_fd_ = std::move(o.lease_fd_);
    cleanup_fd_ = std::move(o.cleanup_fd_);
    active_ = std::exchange(o.active_, false);
  }
  return *this;
}

IoResult<BlobLease> BlobLease::acquire(const std::filesystem::path& blob_path, const std::filesystem::path& lease_dir,
                                       bool allow_hard_link) {
  if (auto made = fs::create_directories(lease_dir); !made) {
    return std::unexpected(std::move(made.error()).with_path(lease_dir));
  }
  auto cleanup = DIDIZ_TRY(open_cleanup_lock(lease_dir));
  DIDIZ_TRY_VOID(fs::lock_file(cleanup.get(), fs::LockMode::Shared, true));
  auto blob = DIDIZ_TRY(fs::open_read(blob_path));

  // Reserve a unique name, then free it for the link.
  auto reserved = DIDIZ_TRY(create_unique_temp_file(lease_dir, kLeasePrefix, kRandomNameLength, ""));
  reserved.fd.reset();
  BlobLease lease;
  lease.guard_ = std::move(reserved.path);
  DIDIZ_TRY_VOID(fs::remove_file(lease.guard_.path()));

  bool linked = allow_hard_link && fs::hard_link(blob_path, lease.guard_.path()).has_value();
  if (linked) {
    lease.lease_fd_ = std::move(blob);
  } else {
    // A private copy from the handle opened above, so it completes even if the
    // blob's name went meanwhile.
    auto copy = fs::open_file(lease.guard_.path(), O_RDWR | O_CREAT | O_EXCL, 0644);
    if (!copy) return std::unexpected(std::move(copy.error()).with_path(lease.guard_.path()));
    DIDIZ_TRY_VOID(copy_all(blob.get(), copy->get()));
    lease.lease_fd_ = std::move(*copy);
  }
  DIDIZ_TRY_VOID(fs::lock_file(lease.lease_fd_.get(), fs::LockMode::Shared, true));
  (void)fs::unlock_file(cleanup.get());
  lease.cleanup_fd_ = std::move(cleanup);
  lease.active_ = true;
  return lease;
}

void BlobLease::release() {
  if (!active_) return;
  active_ = false;
  (void)fs::lock_file(cleanup_fd_.get(), fs::LockMode::Shared, true);
  (void)fs::unlock_file(lease_fd_.get());
  (void)fs::remove_file(guard_.path());
  (void)fs::unlock_file(cleanup_fd_.get());
  lease_fd_.reset();
  cleanup_fd_.reset();
  guard_.release();
}

IoStatus purge_stale_leases(const std::filesystem::path& lease_dir) {
  auto st = fs::stat_path(lease_dir);
  if (!st || !S_ISDIR(st->st_mode)) return {};
  auto cleanup = DIDIZ_TRY(open_cleanup_lock(lease_dir));
  DIDIZ_TRY_VOID(fs::lock_file(cleanup.get(), fs::LockMode::Exclusive, true));
  auto entries = DIDIZ_TRY(fs::list_directory(lease_dir));
  std::vector<std::string> names;
  for (auto& name : entries) {
    if (name.size() >= kLeasePrefix.size() && name.starts_with(kLeasePrefix)) names.push_back(std::move(name));
  }
  for (const auto& name : names) {
    auto path = lease_dir / name;
    auto fd = fs::open_read(path);
    if (!fd) {
      if (fd.error().kind() == IoErrorKind::NotFound) continue;
      return std::unexpected(std::move(fd.error()).with_path(path));
    }
    auto locked = fs::lock_file(fd->get(), fs::LockMode::Exclusive, false);
    if (!locked) {
      if (locked.error().kind() == IoErrorKind::WouldBlock) continue;  // a live holder
      return std::unexpected(std::move(locked.error()).with_path(path));
    }
    (void)fs::unlock_file(fd->get());
    fd->reset();
    if (auto gone = fs::remove_file(path); !gone && gone.error().kind() != IoErrorKind::NotFound) {
      return std::unexpected(std::move(gone.error()).with_path(path));
    }
  }
  return {};
}

}  // namespace didiz::storage::blob
