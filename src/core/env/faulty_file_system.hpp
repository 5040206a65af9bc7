#pragma once
// A FileSystem for tests that fails on demand: the Nth write or the Nth sync
// from now fails with a chosen errno, once; every other call goes to the real
// file system. Counts are kept across threads.
//
// Install it for a scope with ScopedFileSystem to fault code that uses the
// process's file system, or pass it where a FileSystem is taken.
//
// Thread-safety: every method may be called from any thread at once.

#include <atomic>
#include <cerrno>
#include <cstdint>

#include "core/env/file_system.hpp"

namespace didiz::core::env {

class FaultyFileSystem final : public FileSystem {
 public:
  // The `n`th write (1 = the next) from now fails with `code`.
  void fail_write(std::uint64_t n, int code = EIO);
  // The `n`th sync (1 = the next) from now fails with `code`.
  void fail_sync(std::uint64_t n, int code = EIO);

  // Calls seen since construction, failed ones included.
  std::uint64_t writes() const { return writes_.load(); }
  std::uint64_t syncs() const { return syncs_.load(); }

  SysResult<std::size_t> write(int fd, std::span<const char> bytes) const override;
  SysResult<void> sync(int fd) const override;

 private:
  mutable std::atomic<std::uint64_t> writes_{0};
  mutable std::atomic<std::uint64_t> syncs_{0};
  std::atomic<std::uint64_t> failing_write_{0};  // 0: none
  std::atomic<std::uint64_t> failing_sync_{0};
  std::atomic<int> write_code_{EIO};
  std::atomic<int> sync_code_{EIO};
};

}  // namespace didiz::core::env
