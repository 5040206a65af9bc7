#include "storage/blob/file_ops.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <type_traits>

#include "core/env/file_system.hpp"

namespace didiz::storage::blob::fs {

namespace {

namespace env = core::env;

template <class T>
IoResult<T> from_env(env::SysResult<T>&& r) {
  if (!r) return std::unexpected(didiz_convert_error(std::move(r.error()), std::type_identity<IoError>{}));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*r);
  }
}

}  // namespace

IoResult<UniqueFd> open_file(const std::filesystem::path& path, int flags, mode_t mode) {
  // Callers attach the path where they want it in the message.
  auto fd = env::open_file(path, flags, mode);
  if (!fd) return std::unexpected(IoError::from_errno(fd.error().code()));
  return std::move(*fd);
}

IoResult<UniqueFd> open_read(const std::filesystem::path& path) { return open_file(path, O_RDONLY); }

IoStatus write_all(int fd, std::span<const char> bytes) { return from_env(env::write_all(fd, bytes)); }

IoResult<std::size_t> read_some(int fd, std::span<char> buf) {
  return from_env(env::default_file_system().read(fd, buf));
}

IoResult<std::size_t> pread_some(int fd, std::span<char> buf, std::uint64_t offset) {
  return from_env(env::default_file_system().pread(fd, buf, offset));
}

IoStatus sync_file(int fd) { return from_env(env::sync_file(fd)); }

IoStatus sync_directory(const std::filesystem::path& dir) { return from_env(env::sync_directory(dir)); }

IoStatus rename_noreplace(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  if (errno != EINVAL && errno != ENOSYS) return last_io_error();
  // The file system cannot rename without replacing: a hard link fails on an
  // existing name just the same, and then the old name goes.
  if (::link(from.c_str(), to.c_str()) != 0) return last_io_error();
  if (::unlink(from.c_str()) != 0) return last_io_error();
  return {};
}

IoStatus rename_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return last_io_error();
  return {};
}

IoStatus remove_file(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) != 0) return last_io_error();
  return {};
}

IoStatus hard_link(const std::filesystem::path& existing, const std::filesystem::path& link) {
  if (::link(existing.c_str(), link.c_str()) != 0) return last_io_error();
  return {};
}

IoStatus create_directories(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return std::unexpected(IoError::from_error_code(ec));
  return {};
}

IoStatus lock_file(int fd, LockMode mode, bool wait) {
  int op = (mode == LockMode::Shared ? LOCK_SH : LOCK_EX) | (wait ? 0 : LOCK_NB);
  for (;;) {
    if (::flock(fd, op) == 0) return {};
    if (errno != EINTR) return last_io_error();
  }
}

IoStatus unlock_file(int fd) {
  if (::flock(fd, LOCK_UN) != 0) return last_io_error();
  return {};
}

IoResult<std::vector<std::string>> list_directory(const std::filesystem::path& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return std::unexpected(IoError::from_errno(errno).with_path(dir));
  std::unique_ptr<DIR, int (*)(DIR*)> guard(d, ::closedir);
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    dirent* e = ::readdir(d);
    if (e == nullptr) {
      if (errno != 0) return std::unexpected(IoError::from_errno(errno).with_path(dir));
      return names;
    }
    std::string_view name = e->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
}

std::chrono::system_clock::time_point modified_time(const struct stat& st) {
  return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
      std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
}

IoResult<struct stat> stat_path(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return last_io_error();
  return st;
}

IoResult<struct stat> lstat_path(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return last_io_error();
  return st;
}

IoResult<struct stat> stat_fd(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return last_io_error();
  return st;
}

}  // namespace didiz::storage::blob::fs
