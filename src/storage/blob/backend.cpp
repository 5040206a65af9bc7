#include "storage/blob/backend.hpp"

// g++ 12 mistakes Asio's recycled coroutine-frame allocator for a mismatched
// new/delete pair in every coroutine here; the pairing is Asio's own.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <boost/asio/this_coro.hpp>

#include "core/invariant.hpp"
#include "core/try.hpp"
#include "log/log.hpp"
#include "storage/blob/s3/backend.hpp"

namespace didiz::storage::blob {

namespace {

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

BlobError write_error(IoError e) {
  return BlobError::io(std::move(e)).with_context(kFilesystemBackend, BlobOperation::Write);
}

BlobError join_failure(const core::async::JoinError& e, std::string_view backend, BlobOperation op,
                       std::optional<std::string_view> digest = std::nullopt) {
  return BlobError::io(IoError::custom(IoErrorKind::Other, e.message)).with_context(backend, op, digest);
}

}  // namespace

const std::shared_ptr<FileBlobStore>& BlobBackend::staging() const {
  return std::visit(
      Overloaded{[](const FilesystemBackend& f) -> const std::shared_ptr<FileBlobStore>& { return f.store; },
                 [](const S3BackendHandle& s) -> const std::shared_ptr<FileBlobStore>& { return s.staging; }},
      choice_);
}

std::shared_ptr<s3::S3Backend> s3_remote(const BlobBackend& backend) {
  if (const auto* h = std::get_if<S3BackendHandle>(&backend.choice())) return h->remote;
  return nullptr;
}

BlobError s3_remote_unavailable(BlobOperation op, std::optional<std::string_view> digest) {
  return BlobError::unsupported("s3 object storage without its remote backend").with_context(kS3Backend, op, digest);
}

// ---- writer ----

BlobWriter::BlobWriter(BlobBackend backend, std::shared_ptr<core::async::BlockingPool> pool,
                       std::unique_ptr<StageWriter> stage)
    : backend_(std::move(backend)), pool_(std::move(pool)), stage_path_(stage->path()), stage_(std::move(stage)) {}

boost::asio::awaitable<BlobResult<BlobWriter>> BlobWriter::create(BlobBackend backend,
                                                                  std::shared_ptr<core::async::BlockingPool> pool) {
  auto staging = backend.staging();
  if (backend.is_s3()) {
    // File work stays off the I/O threads; the S3 stage takes no worker permit.
    auto job = [staging]() -> IoResult<std::unique_ptr<StageWriter>> {
      auto s = DIDIZ_TRY(StageWriter::create(staging->root(), staging->registry()));
      return std::make_unique<StageWriter>(std::move(s));
    };
    auto handle = pool->spawn(std::move(job));
    auto outcome = co_await handle.join();
    if (!outcome) co_return blob_fail(join_failure(outcome.error(), kS3Backend, BlobOperation::Write));
    if (!*outcome) {
      co_return blob_fail(BlobError::io(std::move(outcome->error())).with_context(kS3Backend, BlobOperation::Write));
    }
    co_return BlobWriter(std::move(backend), std::move(pool), std::move(**outcome));
  }
  auto job = [staging]() -> BlobResult<std::unique_ptr<StageWriter>> {
    auto s = StageWriter::create(staging->root(), staging->registry());
    if (!s) return blob_fail(BlobError::io(std::move(s.error())));
    return std::make_unique<StageWriter>(std::move(*s));
  };
  auto stage = co_await run_blocking_step<std::unique_ptr<StageWriter>>(*pool, *staging, BlobOperation::Write,
                                                                        std::nullopt, std::move(job));
  if (!stage) co_return blob_fail(std::move(stage.error()));
  co_return BlobWriter(std::move(backend), std::move(pool), std::move(*stage));
}

std::unique_ptr<StageWriter> BlobWriter::take_stage() {
  if (!stage_) core::invariant_failed("settled writer retains its stage");
  return std::move(stage_);
}

boost::asio::awaitable<BlobStatus> BlobWriter::await_batch() {
  if (!in_flight_) co_return BlobStatus{};
  auto handle = std::move(*in_flight_);
  in_flight_.reset();
  auto outcome = co_await handle.join();
  if (!outcome) co_return blob_fail(join_failure(outcome.error(), kFilesystemBackend, BlobOperation::Write));
  if (!*outcome) co_return blob_fail(write_error(std::move(outcome->error())));
  stage_ = std::move(**outcome);
  co_return BlobStatus{};
}

void BlobWriter::settle(core::async::SemaphorePermit permit, bool flush_buffer) {
  auto stage = take_stage();
  auto chunks = std::move(pending_);
  pending_.clear();
  pending_bytes_ = 0;
  in_flight_.emplace(pool_->spawn_holding(
      std::move(permit),
      [stage = std::move(stage), chunks = std::move(chunks), flush_buffer]() mutable -> BatchOutcome {
        for (auto& chunk : chunks) {
          // On failure the stage is dropped here, which deletes the stage file.
          DIDIZ_TRY_VOID(stage->write_chunk(*chunk));
          chunk.reset();
        }
        if (flush_buffer) {
          DIDIZ_TRY_VOID(stage->flush_buffer());
        }
        return std::move(stage);
      }));
}

boost::asio::awaitable<BlobStatus> BlobWriter::write_chunk(Chunk chunk) {
  if (auto st = co_await await_batch(); !st) co_return st;
  if (!chunk || chunk->empty()) co_return BlobStatus{};
  std::uint64_t len = chunk->size();
  std::uint64_t total = pending_bytes_ > UINT64_MAX - len ? UINT64_MAX : pending_bytes_ + len;
  pending_.push_back(std::move(chunk));
  pending_bytes_ = total;
  if (total >= kBatchThreshold) {
    auto permit = co_await backend_.staging()->worker().acquire();
    settle(std::move(permit), false);
  }
  co_return BlobStatus{};
}

boost::asio::awaitable<BlobResult<std::uint64_t>> BlobWriter::flush() {
  if (auto st = co_await await_batch(); !st) co_return blob_fail(std::move(st.error()));
  auto permit = co_await backend_.staging()->worker().acquire();
  settle(std::move(permit), true);
  if (auto st = co_await await_batch(); !st) co_return blob_fail(std::move(st.error()));
  if (!stage_) core::invariant_failed("settled writer retains its stage");
  co_return stage_->size();
}

boost::asio::awaitable<BlobResult<StagedBlob>> BlobWriter::finish(BlobWriter w) {
  if (auto st = co_await w.await_batch(); !st) co_return blob_fail(std::move(st.error()));
  auto staging = w.backend_.staging();
  auto permit = co_await staging->worker().acquire();
  auto stage = w.take_stage();
  auto chunks = std::move(w.pending_);
  w.pending_bytes_ = 0;
  auto handle = w.pool_->spawn_holding(
      std::move(permit), [stage = std::move(stage), chunks = std::move(chunks)]() mutable -> IoResult<FinishedStage> {
        for (auto& chunk : chunks) {
          DIDIZ_TRY_VOID(stage->write_chunk(*chunk));
          chunk.reset();
        }
        return StageWriter::finish(std::move(*stage));
      });
  auto outcome = co_await handle.join();
  if (!outcome) co_return blob_fail(join_failure(outcome.error(), kFilesystemBackend, BlobOperation::Write));
  if (!*outcome) co_return blob_fail(write_error(std::move(outcome->error())));
  co_return StagedBlob(std::move(w.backend_), std::move(w.pool_), std::move(**outcome));
}

boost::asio::awaitable<BlobStatus> BlobWriter::abort(BlobWriter w) {
  if (auto st = co_await w.await_batch(); !st) co_return st;
  auto staging = w.backend_.staging();
  auto permit = co_await staging->worker().acquire();
  auto stage = w.take_stage();
  w.pending_.clear();
  auto handle = w.pool_->spawn_holding(std::move(permit), [stage = std::move(stage)]() mutable -> IoStatus {
    // The registration goes only after the file is gone.
    auto [path, registration] = StageWriter::close(std::move(*stage));
    return discard_stage(std::move(path));
  });
  auto outcome = co_await handle.join();
  if (!outcome) co_return blob_fail(join_failure(outcome.error(), kFilesystemBackend, BlobOperation::Write));
  if (!*outcome) co_return blob_fail(write_error(std::move(outcome->error())));
  co_return BlobStatus{};
}

// ---- staged blob ----

StagedBlob::StagedBlob(StagedBlob&& o) noexcept
    : backend_(std::exchange(o.backend_, std::nullopt)), pool_(std::move(o.pool_)), stage_(std::move(o.stage_)) {}

StagedBlob::~StagedBlob() { drop_stage_on_pool(); }

void StagedBlob::drop_stage_on_pool() {
  if (!pool_ || stage_.path.empty() || stage_.path.kept()) return;
  auto drop = [stage = std::move(stage_)]() mutable { FinishedStage dropped = std::move(stage); };
  (void)pool_->spawn(std::move(drop));  // the handle detaches; nobody waits for the unlink
}

StagedBlob& StagedBlob::operator=(StagedBlob&& o) noexcept {
  if (this != &o) {
    drop_stage_on_pool();
    backend_ = std::exchange(o.backend_, std::nullopt);
    pool_ = std::move(o.pool_);
    stage_ = std::move(o.stage_);
  }
  return *this;
}

const BlobBackend& StagedBlob::backend() const {
  if (!backend_) core::invariant_failed("staged blob retains its backend");
  return *backend_;
}

BlobBackend StagedBlob::take_backend() {
  if (!backend_) core::invariant_failed("staged blob retains its backend");
  return *std::exchange(backend_, std::nullopt);
}

const std::string& StagedBlob::digest() const {
  (void)backend();
  return stage_.digest;
}

std::uint64_t StagedBlob::size() const {
  (void)backend();
  return stage_.size;
}

const std::filesystem::path& StagedBlob::stage_path() const { return stage_.path.path(); }

bool StagedBlob::is_s3() const { return backend().is_s3(); }

BlobResult<CommittedBlob> StagedBlob::commit_blocking(StagedBlob s) {
  auto backend = s.take_backend();
  if (backend.is_s3()) {
    // This caller may block: the refused stage goes here, before the answer.
    { FinishedStage dropped = std::move(s.stage_); }
    return blob_fail(BlobError::unsupported(kBlockingCommitOnS3).with_context(kS3Backend, BlobOperation::Commit));
  }
  std::string digest = s.stage_.digest;
  auto committed = backend.staging()->commit(std::move(s.stage_));
  if (!committed) {
    return blob_fail(std::move(committed.error()).with_context(kFilesystemBackend, BlobOperation::Commit, digest));
  }
  return committed;
}

boost::asio::awaitable<BlobResult<CommittedBlob>> StagedBlob::commit(StagedBlob s) {
  if (s.backend().is_s3()) {
    auto digest = s.stage_.digest;
    auto remote = s3_remote(s.backend());
    if (!remote) {
      (void)s.take_backend();
      co_return blob_fail(s3_remote_unavailable(BlobOperation::Commit, digest));
    }
    const auto size = s.stage_.size;
    // A failed upload drops `s` on return, which deletes the local stage.
    auto existed = co_await remote->upload_file(s.stage_.path.path(), digest, size);
    if (!existed) co_return blob_fail(std::move(existed.error()));
    auto committed = remote->committed_blob(digest, size, *existed);
    if (auto gone = co_await discard(std::move(s)); !gone) co_return blob_fail(std::move(gone.error()));
    co_return committed;
  }
  auto pool = s.pool_;
  auto store = s.backend().staging();
  std::string digest = s.stage_.digest;
  auto job = [s = std::move(s)]() mutable { return StagedBlob::commit_blocking(std::move(s)); };
  auto result = co_await run_blocking_step<CommittedBlob>(*pool, *store, BlobOperation::Commit, digest, std::move(job));
  co_return result;
}

boost::asio::awaitable<BlobResult<CommittedBlob>> StagedBlob::commit_expected(StagedBlob s, std::string expected) {
  if (s.digest() == expected) co_return co_await commit(std::move(s));
  auto backend_text = s.backend().text();
  auto mismatch =
      BlobError::digest_mismatch(expected, s.digest()).with_context(backend_text, BlobOperation::Commit, expected);
  // The mismatch is what the caller must learn; a stage the discard could not
  // remove is left to the start-up sweep.
  if (auto gone = co_await discard(std::move(s)); !gone) {
    DIDIZ_WARN("didiz_storage::blob::storage", "retained a mismatched blob stage", {"error", gone.error().to_string()});
  }
  co_return blob_fail(std::move(mismatch));
}

BlobStatus StagedBlob::discard_blocking(StagedBlob s) {
  (void)s.take_backend();
  auto registration = std::move(s.stage_.registration);  // dropped after the file is gone
  if (auto gone = discard_stage(std::move(s.stage_.path)); !gone) {
    return blob_fail(BlobError::io(std::move(gone.error())).with_context(kFilesystemBackend, BlobOperation::Write));
  }
  return {};
}

boost::asio::awaitable<BlobStatus> StagedBlob::discard(StagedBlob s) {
  auto pool = s.pool_;
  auto store = s.backend().staging();
  auto job = [s = std::move(s)]() mutable -> BlobResult<std::monostate> {
    if (auto st = StagedBlob::discard_blocking(std::move(s)); !st) return blob_fail(std::move(st.error()));
    return std::monostate{};
  };
  auto done =
      co_await run_blocking_step<std::monostate>(*pool, *store, BlobOperation::Write, std::nullopt, std::move(job));
  if (!done) co_return blob_fail(std::move(done.error()));
  co_return BlobStatus{};
}

}  // namespace didiz::storage::blob
