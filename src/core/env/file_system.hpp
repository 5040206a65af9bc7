#pragma once
// The file calls durable storage depends on, behind one small interface so a
// test can make a write or a sync fail (see faulty_file_system.hpp) without
// mocks in every component.
//
// FileSystem::open always adds O_CLOEXEC (child processes never inherit a
// stage, a lock or a log file); read, write and sync retry EINTR. The free
// functions below build the common operations on any FileSystem; without one
// they use the process's (default_file_system()).
//
// Thread-safety: implementations are called from any thread at once.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

#include "core/env/sys_error.hpp"
#include "core/env/unique_fd.hpp"

namespace didiz::core::env {

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // open(2) with O_CLOEXEC added; failures name the path.
  virtual SysResult<UniqueFd> open(const std::filesystem::path& path, int flags, mode_t mode) const;
  // One write(2); the count written (may be short).
  virtual SysResult<std::size_t> write(int fd, std::span<const char> bytes) const;
  // One read(2) / pread(2); 0 at the end of the file.
  virtual SysResult<std::size_t> read(int fd, std::span<char> out) const;
  virtual SysResult<std::size_t> pread(int fd, std::span<char> out, std::uint64_t offset) const;
  // fsync(2).
  virtual SysResult<void> sync(int fd) const;
};

// The process's file system: the real one unless a test installed another
// with ScopedFileSystem.
const FileSystem& default_file_system();

// Makes `fs` the process's file system while it lives (tests only; not
// nestable across threads). REQUIRES: `fs` outlives this object.
class ScopedFileSystem {
 public:
  explicit ScopedFileSystem(const FileSystem& fs);
  ~ScopedFileSystem();
  ScopedFileSystem(const ScopedFileSystem&) = delete;
  ScopedFileSystem& operator=(const ScopedFileSystem&) = delete;

 private:
  const FileSystem* previous_;
};

// open with O_CLOEXEC; open_nofollow adds O_NOFOLLOW, so a symbolic link at
// the last component fails with ELOOP instead of being followed.
SysResult<UniqueFd> open_file(const std::filesystem::path& path, int flags, mode_t mode = 0644,
                              const FileSystem& fs = default_file_system());
SysResult<UniqueFd> open_nofollow(const std::filesystem::path& path, int flags, mode_t mode = 0644,
                                  const FileSystem& fs = default_file_system());

// Writes all of `bytes`, continuing short writes; a write that takes nothing
// fails with EIO.
SysResult<void> write_all(int fd, std::span<const char> bytes, const FileSystem& fs = default_file_system());

// Reads until `out` is full or the file ends; the count read.
SysResult<std::size_t> read_full(int fd, std::span<char> out, const FileSystem& fs = default_file_system());

// The whole file, at most `max_bytes`: a larger file fails with EFBIG and a
// text naming the bound, before more than `max_bytes` + 1 bytes are read.
// `flags` is added to O_RDONLY (O_NOFOLLOW, for instance).
SysResult<std::string> read_file(const std::filesystem::path& path, std::size_t max_bytes, int flags = 0,
                                 const FileSystem& fs = default_file_system());

// fsync of an open file; of a directory (so names created, renamed or removed
// in it survive a crash); of a file by path and then of its directory.
SysResult<void> sync_file(int fd, const FileSystem& fs = default_file_system());
SysResult<void> sync_directory(const std::filesystem::path& dir, const FileSystem& fs = default_file_system());
SysResult<void> sync_file_and_directory(const std::filesystem::path& path,
                                        const FileSystem& fs = default_file_system());

}  // namespace didiz::core::env
