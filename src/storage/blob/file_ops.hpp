#pragma once
// The Linux file-system calls the blob store is built on, each answering an
// IoError instead of setting errno: owned descriptors, exclusive creation,
// data and directory sync, rename that never replaces, whole-file advisory
// locks, hard links and metadata without following links.
//
// Opens, reads, writes and syncs go through the process's core::env file
// system, so a test can make the Nth write or sync fail (FaultyFileSystem).
//
// Descriptors are opened with O_CLOEXEC so credential helpers and other child
// processes never inherit a stage or a lock. Locks are flock(2) locks: they
// belong to the open file description, so two opens of one file in one process
// conflict like two processes do (fcntl locks would not), which is what the
// lease and purge protocol needs.
//
// Thread-safety: free functions; a UniqueFd is owned by one holder.

#include <sys/stat.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/env/unique_fd.hpp"
#include "storage/blob/io_error.hpp"

namespace didiz::storage::blob::fs {

using UniqueFd = core::env::UniqueFd;

// open(2) with O_CLOEXEC added.
IoResult<UniqueFd> open_file(const std::filesystem::path& path, int flags, mode_t mode = 0644);
IoResult<UniqueFd> open_read(const std::filesystem::path& path);

// Writes all of `bytes`, continuing partial writes and retrying EINTR; a write
// that takes nothing fails.
IoStatus write_all(int fd, std::span<const char> bytes);
// Reads up to `buf.size()` bytes at the current position, retrying EINTR.
IoResult<std::size_t> read_some(int fd, std::span<char> buf);
// Reads up to `buf.size()` bytes at `offset`, retrying EINTR.
IoResult<std::size_t> pread_some(int fd, std::span<char> buf, std::uint64_t offset);

IoStatus sync_file(int fd);
// Opens the directory and syncs it, so names created or renamed in it survive a
// crash.
IoStatus sync_directory(const std::filesystem::path& dir);

// Renames without replacing: renameat2(RENAME_NOREPLACE), or on file systems
// without it a hard link followed by removal of the old name. An existing
// target fails with kind AlreadyExists.
IoStatus rename_noreplace(const std::filesystem::path& from, const std::filesystem::path& to);
// rename(2): replaces an existing target.
IoStatus rename_replace(const std::filesystem::path& from, const std::filesystem::path& to);
IoStatus remove_file(const std::filesystem::path& path);
IoStatus hard_link(const std::filesystem::path& existing, const std::filesystem::path& link);
IoStatus create_directories(const std::filesystem::path& dir);

enum class LockMode { Shared, Exclusive };
// A whole-file flock. Without waiting, a conflicting holder fails with kind
// WouldBlock.
IoStatus lock_file(int fd, LockMode mode, bool wait);
IoStatus unlock_file(int fd);

// The names in `dir` but "." and ".."; failures name the directory.
IoResult<std::vector<std::string>> list_directory(const std::filesystem::path& dir);

// The last write time a stat reports.
std::chrono::system_clock::time_point modified_time(const struct stat& st);

IoResult<struct stat> stat_path(const std::filesystem::path& path);   // follows links
IoResult<struct stat> lstat_path(const std::filesystem::path& path);  // does not
IoResult<struct stat> stat_fd(int fd);

}  // namespace didiz::storage::blob::fs
