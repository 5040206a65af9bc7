#include "core/env/faulty_file_system.hpp"

namespace didiz::core::env {

void FaultyFileSystem::fail_write(std::uint64_t n, int code) {
  write_code_ = code;
  failing_write_ = writes_.load() + n;
}

void FaultyFileSystem::fail_sync(std::uint64_t n, int code) {
  sync_code_ = code;
  failing_sync_ = syncs_.load() + n;
}

SysResult<std::size_t> FaultyFileSystem::write(int fd, std::span<const char> bytes) const {
  if (++writes_ == failing_write_.load()) return std::unexpected(SysError::from_errno(write_code_.load()));
  return FileSystem::write(fd, bytes);
}

SysResult<void> FaultyFileSystem::sync(int fd) const {
  if (++syncs_ == failing_sync_.load()) return std::unexpected(SysError::from_errno(sync_code_.load()));
  return FileSystem::sync(fd);
}

}  // namespace didiz::core::env
