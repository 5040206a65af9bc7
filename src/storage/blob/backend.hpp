#pragma once
// The write side of the blob store: the backend choice, the writer that streams
// a blob into a local stage, and the staged blob that is then committed under
// its digest or discarded.
//
// BlobBackend is a closed choice, filesystem or S3, dispatched with a plain
// visit. Both stage on local disk: the filesystem backend in its blob root, the
// S3 backend in its local staging root (`blob-staging`), uploading only at
// commit. The S3 alternative carries its local staging store, its declared
// write guarantees and its remote half (s3/backend.hpp), which uploads the
// stage when a staged blob is committed.
//
// A BlobWriter gathers chunks in memory and hands them, once 1 MiB is pending,
// to one blocking job at a time that appends them to the stage under one permit
// of the staging store's private worker semaphore; the caller goes on gathering
// the next batch meanwhile. finish() syncs the stage and yields a StagedBlob
// with its SHA-256 and size. A failed batch deletes the stage at once and is
// reported by the next call; the writer is then dead and is only dropped.
// Dropping a writer or a staged blob deletes its stage.
//
// Thread-safety: BlobBackend is a cheap shared handle. A writer and a staged blob
// have exactly one owner at a time; they move between tasks, never shared. The
// coroutines here must be awaited while the object they act on lives.

#include <boost/asio/awaitable.hpp>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/async/blocking_pool.hpp"
#include "storage/blob/error.hpp"
#include "storage/blob/stage.hpp"
#include "storage/blob/store.hpp"

namespace didiz::storage::blob {

namespace s3 {
class S3Backend;  // the remote half of the S3 backend (s3/)
}

inline constexpr std::uint64_t kBatchThreshold = 1'048'576;

struct FilesystemBackend {
  std::shared_ptr<FileBlobStore> store;
};

struct S3BackendHandle {
  std::shared_ptr<s3::S3Backend> remote;
  std::shared_ptr<FileBlobStore> staging;  // `blob-staging`: its own permits and registry
  bool conditional_writes = true;
  bool checksum_writes = true;
};

class BlobBackend {
 public:
  using Choice = std::variant<FilesystemBackend, S3BackendHandle>;

  static BlobBackend filesystem(std::shared_ptr<FileBlobStore> store) {
    return BlobBackend(FilesystemBackend{std::move(store)});
  }
  static BlobBackend s3(S3BackendHandle handle) { return BlobBackend(std::move(handle)); }

  const Choice& choice() const { return choice_; }
  bool is_s3() const { return std::holds_alternative<S3BackendHandle>(choice_); }
  // "filesystem" or "s3": the backend of every error context.
  std::string_view text() const { return is_s3() ? kS3Backend : kFilesystemBackend; }
  // Where this backend stages: the blob root, or the S3 staging root.
  const std::shared_ptr<FileBlobStore>& staging() const;

 private:
  explicit BlobBackend(Choice c) : choice_(std::move(c)) {}
  Choice choice_;
};

// Runs `step` (a callable answering BlobResult<T>) on the blocking pool holding
// one permit of `store`'s private worker semaphore. A failure gets the context
// backend "filesystem" (the step acts on local files whatever the backend),
// `op` and `digest`; a job that ended abnormally is Io of kind Other carrying the
// pool's text, in the same context.
template <class T, class F>
boost::asio::awaitable<BlobResult<T>> run_blocking_step(core::async::BlockingPool& pool, const FileBlobStore& store,
                                                        BlobOperation op, std::optional<std::string> digest, F step) {
  auto permit = co_await store.worker().acquire();
  auto handle = pool.spawn_holding(std::move(permit), std::move(step));
  auto outcome = co_await handle.join();
  std::optional<std::string_view> d;
  if (digest) d = *digest;
  if (!outcome) {
    co_return blob_fail(BlobError::io(IoError::custom(IoErrorKind::Other, outcome.error().message))
                            .with_context(kFilesystemBackend, op, d));
  }
  if (!*outcome) co_return blob_fail(std::move(outcome->error()).with_context(kFilesystemBackend, op, d));
  co_return std::move(*outcome);
}

class StagedBlob;

class BlobWriter {
 public:
  // Chunks are immutable shared buffers: moved, never copied, into the batch.
  using Chunk = std::shared_ptr<const std::string>;

  BlobWriter(BlobWriter&&) noexcept = default;
  BlobWriter& operator=(BlobWriter&&) noexcept = default;
  ~BlobWriter() = default;  // a batch in flight finishes and deletes the stage it owns

  // A writer with a new, empty stage. Filesystem: created on the blocking pool
  // under a permit; S3: created on the blocking pool without a permit.
  static boost::asio::awaitable<BlobResult<BlobWriter>> create(BlobBackend backend,
                                                               std::shared_ptr<core::async::BlockingPool> pool);

  // Accepts the next chunk; reports the failure of an earlier batch.
  boost::asio::awaitable<BlobStatus> write_chunk(Chunk chunk);
  // Every accepted byte reaches the stage file (no sync); answers the bytes
  // written so far.
  boost::asio::awaitable<BlobResult<std::uint64_t>> flush();
  // Writes the rest, syncs the stage and yields the staged blob.
  static boost::asio::awaitable<BlobResult<StagedBlob>> finish(BlobWriter writer);
  // Deletes the stage.
  static boost::asio::awaitable<BlobStatus> abort(BlobWriter writer);

  const std::filesystem::path& stage_path() const { return stage_path_; }
  std::uint64_t pending_bytes() const { return pending_bytes_; }
  bool batch_in_flight() const { return in_flight_.has_value(); }

 private:
  using BatchOutcome = IoResult<std::unique_ptr<StageWriter>>;

  BlobWriter(BlobBackend backend, std::shared_ptr<core::async::BlockingPool> pool, std::unique_ptr<StageWriter> stage);
  boost::asio::awaitable<BlobStatus> await_batch();
  void settle(core::async::SemaphorePermit permit, bool flush_buffer);
  std::unique_ptr<StageWriter> take_stage();

  BlobBackend backend_;
  std::shared_ptr<core::async::BlockingPool> pool_;
  std::filesystem::path stage_path_;
  std::unique_ptr<StageWriter> stage_;  // absent while a batch owns it
  std::vector<Chunk> pending_;
  std::uint64_t pending_bytes_ = 0;
  std::optional<core::async::JoinHandle<BatchOutcome>> in_flight_;
};

class StagedBlob {
 public:
  StagedBlob(StagedBlob&& o) noexcept;
  StagedBlob& operator=(StagedBlob&& o) noexcept;
  // An uncommitted stage is deleted by its guard. The unlink is blocking work:
  // with a pool it runs there (a pool already shut down drops the job, and the
  // stage with it, on the spot); without one (operator commands) it runs here.
  ~StagedBlob();

  const std::string& digest() const;
  std::uint64_t size() const;
  const std::filesystem::path& stage_path() const;
  bool is_s3() const;

  static boost::asio::awaitable<BlobResult<CommittedBlob>> commit(StagedBlob staged);
  // Commits only when the staged digest equals `expected` byte for byte;
  // otherwise discards the stage and fails with DigestMismatch (expected first),
  // context commit and the expected digest.
  static boost::asio::awaitable<BlobResult<CommittedBlob>> commit_expected(StagedBlob staged, std::string expected);
  static boost::asio::awaitable<BlobStatus> discard(StagedBlob staged);
  static BlobStatus discard_blocking(StagedBlob staged);
  // The filesystem commit on the calling thread, no permit; S3 is refused with
  // "blocking commit on the s3 backend" (the stage is deleted).
  static BlobResult<CommittedBlob> commit_blocking(StagedBlob staged);

  // Wraps a stage finished on a blocking thread.
  static StagedBlob from_finished(BlobBackend backend, std::shared_ptr<core::async::BlockingPool> pool,
                                  FinishedStage stage) {
    return StagedBlob(std::move(backend), std::move(pool), std::move(stage));
  }

 private:
  friend class BlobWriter;
  StagedBlob(BlobBackend backend, std::shared_ptr<core::async::BlockingPool> pool, FinishedStage stage)
      : backend_(std::move(backend)), pool_(std::move(pool)), stage_(std::move(stage)) {}
  // Takes the backend out; a second use is a programming error.
  BlobBackend take_backend();
  const BlobBackend& backend() const;

  // Hands an uncommitted stage still held to the pool to be deleted there.
  void drop_stage_on_pool();

  std::optional<BlobBackend> backend_;
  std::shared_ptr<core::async::BlockingPool> pool_;
  FinishedStage stage_;
};

// The remote half of an S3 backend; null on the filesystem (and for an S3
// handle built without one, as some tests do).
std::shared_ptr<s3::S3Backend> s3_remote(const BlobBackend& backend);
// Blob error of an S3 operation on a handle without its remote half.
BlobError s3_remote_unavailable(BlobOperation op, std::optional<std::string_view> digest);

}  // namespace didiz::storage::blob
