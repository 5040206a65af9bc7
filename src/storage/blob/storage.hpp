#pragma once
// BlobStorage: the one handle through which the rest of the system uses the
// blob store.
//
// It holds the configured BlobBackend and offers every blob operation in two
// forms. Asynchronous operations (request handlers, background work) run file
// work on the blocking pool, most of it under one permit of the staging store's
// private worker semaphore (8 per store); the upload-file steps and
// filesystem commits run under the store's "blob upload steps" bound (32), the
// listing, the batch presence check and the start-up sweep under its "blob
// scans" bound (4).
// The blocking API is for code already on a thread that may block (operator
// commands, backup, directory import); it takes no permit, serves the
// filesystem backend only and refuses S3 with "blocking blob access on the s3
// backend" ("blocking commit on the s3 backend" for commits).
//
// Every failure is a BlobError whose context names the backend, the operation
// and, where there is one, the digest. Digests are the bare 64 lowercase
// hexadecimal characters; callers validate what they take from requests.
//
// Construction creates nothing on disk: directories appear on first use.
//
// Thread-safety: a cheap copyable handle; copies share one store; any number of
// tasks and threads may use it at once. Its only lock is the repair lock, which
// it holds for its users and never takes itself.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "config/resolve/resolved_config.hpp"
#include "core/async/blocking_pool.hpp"
#include "core/async/semaphore.hpp"
#include "core/error.hpp"
#include "storage/blob/backend.hpp"
#include "storage/blob/byte_range.hpp"
#include "storage/blob/capability.hpp"
#include "storage/blob/error.hpp"
#include "storage/blob/lease.hpp"
#include "storage/blob/read.hpp"
#include "storage/blob/store.hpp"

namespace didiz::storage::blob {

inline constexpr std::string_view kBlobRootDir = "blobs";
inline constexpr std::string_view kS3StagingDir = "blob-staging";
// Whole-blob reads into memory through the blocking API stop here.
inline constexpr std::uint64_t kReadBlockingLimit = 16'777'216;

enum class BlobBackendKind : std::uint8_t { Filesystem, S3 };

// What the blob store needs of the resolved configuration.
struct BlobStorageSettings {
  BlobStorageSettings(std::filesystem::path dir, BlobBackendKind kind = BlobBackendKind::Filesystem,
                      std::optional<config::resolve::S3Config> s3_section = std::nullopt)
      : data_dir(std::move(dir)), backend(kind), s3(std::move(s3_section)) {}

  std::filesystem::path data_dir;                         // holds `blobs` (and `blob-staging` for S3)
  BlobBackendKind backend = BlobBackendKind::Filesystem;  // the `[blob]` section's backend
  std::optional<config::resolve::S3Config> s3;            // the validated S3 section (backend S3)
};

// A source of bytes for stage_reader_blocking: fills the span, answers how many
// bytes it wrote (0 at the end) or its failure, which stage_reader_blocking
// answers unchanged.
using BlobReader = std::function<BlobResult<std::size_t>(std::span<char>)>;

class BlobStorage {
 public:
  // The filesystem backend rooted at `data_dir`/blobs. `pool` runs the
  // asynchronous operations; code that only uses the blocking API (operator
  // commands) may pass nullptr.
  static BlobStorage filesystem(const std::filesystem::path& data_dir, std::shared_ptr<core::async::BlockingPool> pool);
  // A storage over an already built backend (the S3 backend's construction
  // hands its record here).
  static BlobStorage from_backend(BlobBackend backend, std::shared_ptr<core::async::BlockingPool> pool);
  // The backend the settings choose. An S3 choice without its settings fails
  // under "build S3 blob backend configuration". Nothing is created on disk
  // and no request is sent.
  static core::Result<BlobStorage> configure(const BlobStorageSettings& settings,
                                             std::shared_ptr<core::async::BlockingPool> pool);

  const BlobBackend& backend() const { return state_->backend; }
  // "filesystem/v1:<blob root>" (S3: "s3/v1:<region>:<bucket>:<prefix>").
  std::string identity() const;
  // Serialises placement repair runs over this store: every copy of the handle
  // shares the one lock, so two runs never walk the same listing at once.
  const core::async::AsyncMutex& repair_lock() const { return state_->repair_lock; }
  std::optional<BlobBackendCapability> missing_durability_capability() const {
    return blob::missing_durability_capability(state_->backend);
  }

  // ---- writing ----
  boost::asio::awaitable<BlobResult<BlobWriter>> create_writer() const;
  // Stages a complete payload (copied once) as one chunk.
  boost::asio::awaitable<BlobResult<StagedBlob>> stage_bytes(std::string_view bytes) const;
  // Stores a payload; answers its digest.
  boost::asio::awaitable<BlobResult<std::string>> put_bytes(std::string_view bytes) const;
  // Stores a payload whose digest the caller knows; a mismatch stores nothing.
  boost::asio::awaitable<BlobResult<CommittedBlob>> put_bytes_expected(std::string_view bytes,
                                                                       std::string expected) const;

  // ---- container registry upload files (in `uploads`, named by upload id) ----
  // Writes `bytes` at `offset` (cutting anything after it), syncs, answers the
  // new size. An offset beyond the file is InvalidRange.
  boost::asio::awaitable<BlobResult<std::uint64_t>> write_upload(std::string upload_id, std::uint64_t offset,
                                                                 std::string bytes) const;
  boost::asio::awaitable<BlobStatus> remove_upload(std::string upload_id) const;
  // Commits the upload file as the blob of `digest` after hashing it; a
  // mismatch leaves the file in place.
  boost::asio::awaitable<BlobResult<CommittedBlob>> commit_upload_file(std::string upload_id, std::string digest) const;

  // ---- reading ----
  boost::asio::awaitable<BlobResult<std::optional<BlobStat>>> stat(std::string digest) const;
  // Which of `digests` are stored (duplicates examined once).
  boost::asio::awaitable<BlobResult<std::unordered_set<std::string>>> present_digests(
      std::vector<std::string> digests) const;
  // Opens the blob for a Satisfiable range, or whole for any other request.
  boost::asio::awaitable<BlobResult<BlobRead>> read_range(std::string digest, ByteRangeRequest range) const;
  // The range [start, end) in memory; longer than `limit` is LimitExceeded.
  boost::asio::awaitable<BlobResult<std::string>> read_range_bytes(std::string digest, std::uint64_t start,
                                                                   std::uint64_t end, std::uint64_t limit) const;
  boost::asio::awaitable<BlobResult<BlobListPage>> list_page(std::optional<std::string> cursor,
                                                             std::size_t limit) const;
  boost::asio::awaitable<BlobStatus> health() const;
  // True when the stored content hashes to `digest`; NotFound when absent.
  boost::asio::awaitable<BlobResult<bool>> verify_blob(std::string digest) const;
  boost::asio::awaitable<BlobResult<LocalBlobFile>> materialize(std::string digest) const;
  // Removes abandoned stages at start-up (writable nodes); answers the count.
  boost::asio::awaitable<BlobResult<std::uint64_t>> sweep_abandoned_stages() const;
  // S3: aborts the multipart uploads a dead process left (run before the
  // stage sweep); the filesystem has none and answers 0.
  boost::asio::awaitable<BlobResult<std::uint64_t>> sweep_abandoned_multipart_uploads() const;

  // ---- blocking API (filesystem only) ----
  BlobResult<std::string> read_blocking(std::string_view digest) const;
  BlobResult<std::optional<BlobStat>> head_blocking(std::string_view digest) const;
  // The blob's file under the content-addressed layout when it is there
  // (absent, or not a digest, is none); S3 refuses.
  BlobResult<std::optional<std::filesystem::path>> local_blob_path(std::string_view digest) const;
  BlobResult<StagedBlob> stage_reader_blocking(const BlobReader& reader) const;
  BlobResult<BlobLease> acquire_lease_blocking(std::string_view digest) const;
  BlobResult<CommittedBlob> commit_blocking(StagedBlob staged) const;
  BlobResult<BlobListPage> list_page_blocking(const std::optional<std::string>& cursor, std::size_t limit) const;
  BlobResult<bool> remove_blob_blocking(std::string_view digest) const;

 private:
  // Pool threads a store's unpermitted work may hold at once: upload-file
  // steps and filesystem commits, and scans (listing, presence batches, the
  // stage sweep). They keep a burst of uploads or scans from taking every pool
  // thread that metadata transactions and reads also need.
  static constexpr std::size_t kUploadStepBound = 32;
  static constexpr std::size_t kScanBound = 4;

  struct State {
    State(BlobBackend b, std::shared_ptr<core::async::BlockingPool> p) : backend(std::move(b)), pool(std::move(p)) {}
    BlobBackend backend;
    std::shared_ptr<core::async::BlockingPool> pool;
    core::async::AsyncMutex repair_lock{"blob repair"};
    core::async::Semaphore upload_steps{"blob upload steps", kUploadStepBound};
    core::async::Semaphore scans{"blob scans", kScanBound};
  };
  explicit BlobStorage(std::shared_ptr<const State> state) : state_(std::move(state)) {}
  // The filesystem store, or the refusal of a blocking call on S3.
  BlobResult<std::shared_ptr<FileBlobStore>> blocking_store(BlobOperation op,
                                                            std::optional<std::string_view> digest) const;

  std::shared_ptr<const State> state_;
};

}  // namespace didiz::storage::blob
