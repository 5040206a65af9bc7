#include "core/env/file_system.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include <fmt/format.h>

#include "core/try.hpp"

namespace didiz::core::env {

namespace {

const FileSystem& real_file_system() {
  static const FileSystem real;
  return real;
}

std::atomic<const FileSystem*>& current() {
  static std::atomic<const FileSystem*> fs{&real_file_system()};
  return fs;
}

}  // namespace

SysResult<UniqueFd> FileSystem::open(const std::filesystem::path& path, int flags, mode_t mode) const {
  for (;;) {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
    if (fd >= 0) return UniqueFd(fd);
    if (errno != EINTR) return std::unexpected(SysError::from_errno(errno, path));
  }
}

SysResult<std::size_t> FileSystem::write(int fd, std::span<const char> bytes) const {
  for (;;) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return std::unexpected(SysError::from_errno(errno));
  }
}

SysResult<std::size_t> FileSystem::read(int fd, std::span<char> out) const {
  for (;;) {
    const ssize_t n = ::read(fd, out.data(), out.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return std::unexpected(SysError::from_errno(errno));
  }
}

SysResult<std::size_t> FileSystem::pread(int fd, std::span<char> out, std::uint64_t offset) const {
  for (;;) {
    const ssize_t n = ::pread(fd, out.data(), out.size(), static_cast<off_t>(offset));
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return std::unexpected(SysError::from_errno(errno));
  }
}

SysResult<void> FileSystem::sync(int fd) const {
  // A retried fsync after EINTR is safe: nothing was reported lost.
  for (;;) {
    if (::fsync(fd) == 0) return {};
    if (errno != EINTR) return std::unexpected(SysError::from_errno(errno));
  }
}

const FileSystem& default_file_system() { return *current().load(std::memory_order_acquire); }

ScopedFileSystem::ScopedFileSystem(const FileSystem& fs)
    : previous_(current().exchange(&fs, std::memory_order_acq_rel)) {}

ScopedFileSystem::~ScopedFileSystem() { current().store(previous_, std::memory_order_release); }

SysResult<UniqueFd> open_file(const std::filesystem::path& path, int flags, mode_t mode, const FileSystem& fs) {
  return fs.open(path, flags, mode);
}

SysResult<UniqueFd> open_nofollow(const std::filesystem::path& path, int flags, mode_t mode, const FileSystem& fs) {
  return fs.open(path, flags | O_NOFOLLOW, mode);
}

SysResult<void> write_all(int fd, std::span<const char> bytes, const FileSystem& fs) {
  while (!bytes.empty()) {
    auto n = DIDIZ_TRY(fs.write(fd, bytes));
    if (n == 0) return std::unexpected(SysError::custom(EIO, "failed to write whole buffer"));
    bytes = bytes.subspan(n);
  }
  return {};
}

SysResult<std::size_t> read_full(int fd, std::span<char> out, const FileSystem& fs) {
  std::size_t got = 0;
  while (got < out.size()) {
    auto n = DIDIZ_TRY(fs.read(fd, out.subspan(got)));
    if (n == 0) break;
    got += n;
  }
  return got;
}

SysResult<std::string> read_file(const std::filesystem::path& path, std::size_t max_bytes, int flags,
                                 const FileSystem& fs) {
  auto fd = DIDIZ_TRY(fs.open(path, O_RDONLY | flags, 0));
  std::string out;
  constexpr std::size_t kPiece = 64 * 1024;
  for (;;) {
    // One byte past the bound tells a file that is too large.
    const std::size_t room = max_bytes + 1 - out.size();
    const std::size_t want = room < kPiece ? room : kPiece;
    const std::size_t before = out.size();
    out.resize(before + want);
    auto n = fs.read(fd.get(), std::span<char>(out.data() + before, want));
    if (!n) return std::unexpected(SysError::from_errno(n.error().code(), path));
    out.resize(before + *n);
    if (out.size() > max_bytes) {
      return std::unexpected(
          SysError::custom(EFBIG, fmt::format("file is larger than the limit of {} bytes", max_bytes), path));
    }
    if (*n == 0) return out;
  }
}

SysResult<void> sync_file(int fd, const FileSystem& fs) { return fs.sync(fd); }

SysResult<void> sync_directory(const std::filesystem::path& dir, const FileSystem& fs) {
  auto fd = DIDIZ_TRY(fs.open(dir, O_RDONLY | O_DIRECTORY, 0));
  auto synced = fs.sync(fd.get());
  if (!synced) return std::unexpected(SysError::from_errno(synced.error().code(), dir));
  return {};
}

SysResult<void> sync_file_and_directory(const std::filesystem::path& path, const FileSystem& fs) {
  auto fd = DIDIZ_TRY(fs.open(path, O_RDONLY, 0));
  if (auto synced = fs.sync(fd.get()); !synced) {
    return std::unexpected(SysError::from_errno(synced.error().code(), path));
  }
  auto parent = path.parent_path();
  return sync_directory(parent.empty() ? std::filesystem::path(".") : parent, fs);
}

}  // namespace didiz::core::env
