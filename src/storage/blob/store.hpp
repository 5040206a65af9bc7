#pragma once
// FileBlobStore: the filesystem backend's content-addressed store.
//
// Under the blob root (`blobs` in the data directory) every committed blob is
// the file sha256/<d0d1>/<d2d3>/<digest>, holding exactly the bytes whose SHA-256
// is <digest>. Beside the tree live the stage files, `.leases` and `uploads`.
//
// A blob file only comes to exist at its name by a rename of a complete, synced
// file, and that rename and every new fan-out directory are made durable by
// syncing the directory that changed. The first rename of a commit never
// replaces; only when the name exists does the commit take the digest's stripe of
// a process-wide 64-stripe lock table and compare the existing file's size and
// SHA-256: an intact blob is kept and the new stage discarded, a damaged one is
// replaced.
//
// Every operation blocks. Asynchronous callers run them on the blocking pool
// holding one permit of the store's private worker semaphore (8 permits); see
// backend.hpp. Errors are context-free BlobError details; the caller names the
// operation.
//
// Thread-safety: shared by reference count between the backend, the facade and
// every job it starts; all methods may be called concurrently.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/async/semaphore.hpp"
#include "storage/blob/error.hpp"
#include "storage/blob/stage.hpp"

namespace didiz::storage::blob {

inline constexpr std::size_t kBlobWorkerPermits = 8;
inline constexpr std::string_view kUploadsDir = "uploads";
inline constexpr std::string_view kLeasesDir = ".leases";

struct BlobStat {
  std::uint64_t size = 0;
  std::optional<std::chrono::system_clock::time_point> modified;  // absent on S3
};

// The outcome of every successful commit. The filesystem fills first_mark false,
// second_mark true, both capabilities true and proof 0.
struct CommittedBlob {
  std::string digest;
  std::uint64_t size = 0;
  bool first_mark = false;
  bool second_mark = true;
  bool conditional_writes = true;
  bool checksum_writes = true;
  std::uint8_t proof = 0;

  static CommittedBlob filesystem(std::string digest, std::uint64_t size) {
    return CommittedBlob{std::move(digest), size};
  }
  friend bool operator==(const CommittedBlob&, const CommittedBlob&) = default;
};

struct BlobListPage {
  std::vector<std::string> digests;  // ascending
  std::optional<std::string> next_cursor;
};

class FileBlobStore {
 public:
  // Touches nothing on disk.
  explicit FileBlobStore(std::filesystem::path root);

  const std::filesystem::path& root() const { return root_; }
  const core::async::Semaphore& worker() const { return worker_; }
  const std::shared_ptr<StagePathRegistry>& registry() const { return registry_; }
  std::filesystem::path uploads_dir() const { return root_ / kUploadsDir; }
  std::filesystem::path leases_dir() const { return root_ / kLeasesDir; }

  // REQUIRES: `digest` holds at least four ASCII characters (callers pass
  // validated 64-character digests).
  std::filesystem::path fanout_dir(std::string_view digest) const;
  std::filesystem::path blob_path(std::string_view digest) const;

  // Absent for a missing file, a directory or a link at the blob path.
  BlobResult<std::optional<BlobStat>> stat_blob(std::string_view digest) const;
  // Whether the stored content hashes to `digest`; NotFound when absent.
  BlobResult<bool> verify_blob(std::string_view digest) const;
  // Whether a file was removed; emptied fan-out directories go too.
  BlobResult<bool> remove_blob(std::string_view digest) const;
  // Creates (and syncs) the fan-out directories of `digest`; its blob path.
  BlobResult<std::filesystem::path> prepare_blob_path(std::string_view digest) const;
  // Moves a finished stage to its content-addressed name.
  BlobResult<CommittedBlob> commit(FinishedStage stage) const;
  // The commit sequence for any owned local file whose digest and size are known.
  BlobStatus move_into_place(const std::filesystem::path& target, TempPath local, std::string_view digest,
                             std::uint64_t size) const;
  // At most `limit` digests after `cursor` in ascending order; the next cursor
  // only when more exist.
  BlobResult<BlobListPage> scan_blobs(const std::optional<std::string>& cursor, std::size_t limit) const;
  // The file of one upload session inside `uploads`. The id comes from a client:
  // anything but one plain name (a separator, "..", a control character) is
  // refused with an Io detail of kind InvalidInput, so it never names a path
  // elsewhere.
  BlobResult<std::filesystem::path> upload_path(std::string_view upload_id) const;
  // Deletes one upload file; a missing one counts as removed.
  BlobStatus remove_upload(std::string_view upload_id) const;
  // Lists the root (which must exist; it is never created here) and purges
  // stale leases.
  BlobStatus check_health() const;

 private:
  std::filesystem::path root_;
  core::async::Semaphore worker_;
  std::shared_ptr<StagePathRegistry> registry_;
};

// The digest named by `path` when it is root/sha256/<d0d1>/<d2d3>/<64 lowercase
// hex> with matching fan-out names, else nothing.
std::optional<std::string> blob_digest_from_path(const std::filesystem::path& root, const std::filesystem::path& path);

// Removes a stage: renamed aside to "<name>.discard-<pid>-<n>" (so its name is
// gone at once), then deleted, retrying a permission refusal with backoff.
IoStatus discard_stage(TempPath stage);

// Runs `attempt` until it succeeds, or fails otherwise than with permission
// denied, sleeping 1, 2, 4 ... 32 ms between attempts (seven in all); answers
// the last outcome. `sleep` is the pause (a real sleep outside tests).
IoStatus retry_while_permission_denied(const std::function<IoStatus()>& attempt,
                                       const std::function<void(std::chrono::milliseconds)>& sleep);

// The parent of `path`, or kind InvalidInput "<path> has no parent directory to flush".
IoResult<std::filesystem::path> parent_directory_to_flush(const std::filesystem::path& path);
// Creates `dir` with its parents and syncs the parent of every level it created.
IoStatus create_dir_all_flushed(const std::filesystem::path& dir);
// Syncs `dir` and every directory below it.
IoStatus flush_directory_tree(const std::filesystem::path& dir);
// SHA-256 of the rest of the open file, read 1 MiB at a time.
IoResult<std::string> sha256_file_hex(int fd);

// Makes a rename into `target` durable: syncs the file at its new name and the
// directory that holds it.
IoStatus sync_renamed(const std::filesystem::path& target);

}  // namespace didiz::storage::blob
