#pragma once
// BlobLease: a stable local file with the content of one stored blob, for as
// long as the lease is held.
//
// The lease file in `.leases` is a hard link to the blob file (or, where a link
// cannot be made, a private copy), so deleting or replacing the blob only
// removes the blob's own name and the holder keeps reading what it leased. A
// live lease holds a shared flock on its file; the stale-lease purge takes the
// exclusive `.cleanup.lock` and deletes every lease file whose lock it can take
// (its holder is gone). Acquisition and release hold `.cleanup.lock` shared for
// their step only, so a purge never sees a lease file between its creation and
// its lock, nor between its unlock and its deletion.
//
// Thread-safety: owned by one holder, moved, never shared. Any number of leases
// may be acquired and released concurrently by threads and processes.

#include <filesystem>

#include "storage/blob/file_ops.hpp"
#include "storage/blob/io_error.hpp"
#include "storage/blob/temp_path.hpp"

namespace didiz::storage::blob {

inline constexpr std::string_view kCleanupLockName = ".cleanup.lock";

class BlobLease {
 public:
  BlobLease(BlobLease&&) noexcept;
  BlobLease& operator=(BlobLease&&) noexcept;
  BlobLease(const BlobLease&) = delete;
  BlobLease& operator=(const BlobLease&) = delete;
  ~BlobLease() { release(); }

  // Blocking. A missing blob fails with kind NotFound and leaves no lease file.
  // `allow_hard_link` false forces the copy (file systems without links).
  static IoResult<BlobLease> acquire(const std::filesystem::path& blob_path, const std::filesystem::path& lease_dir,
                                     bool allow_hard_link = true);

  // The lease file; the holder opens and reads the blob through it.
  const std::filesystem::path& path() const { return guard_.path(); }
  bool active() const { return active_; }

 private:
  BlobLease() = default;
  // Ends the lease once; every error is ignored.
  void release();

  TempPath guard_;
  fs::UniqueFd lease_fd_;
  fs::UniqueFd cleanup_fd_;
  bool active_ = false;
};

// The stale-lease purge: under the exclusive cleanup lock, deletes every lease
// file in `lease_dir` whose holder is gone. Nothing to do without the directory.
IoStatus purge_stale_leases(const std::filesystem::path& lease_dir);

}  // namespace didiz::storage::blob
