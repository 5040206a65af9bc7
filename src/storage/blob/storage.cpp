#include "storage/blob/storage.hpp"

// g++ 12 mistakes Asio's recycled coroutine-frame allocator for a mismatched
// new/delete pair in every coroutine here; the pairing is Asio's own.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <fcntl.h>
#include <unistd.h>

#include "core/env/clock.hpp"
#include "core/text/hex.hpp"
#include "core/try.hpp"
#include "log/log.hpp"
#include "storage/blob/s3/backend.hpp"

namespace didiz::storage::blob {

namespace {

constexpr std::string_view kStorageTarget = "didiz_storage::blob::storage";
constexpr std::size_t kReaderPiece = 1'048'576;

// A blob name built into a path must be exactly 64 lowercase hexadecimal
// characters: anything else (a separator, "..") could name a file outside the
// tree, and no such blob can be stored, so it reads as absent.
bool is_blob_digest(std::string_view digest) { return digest.size() == 64 && core::text::is_lowercase_hex(digest); }

// Runs `job` (answering BlobResult<T>) on the pool under a permit of `bound`
// (one of the store's named bounds, not the staging store's worker permit); a
// failure gets the given context.
template <class T, class F>
boost::asio::awaitable<BlobResult<T>> run_bounded(core::async::BlockingPool& pool, const core::async::Semaphore& bound,
                                                  std::string_view backend, BlobOperation op,
                                                  std::optional<std::string> digest, F job) {
  auto outcome = co_await pool.run(bound, std::move(job));
  std::optional<std::string_view> d;
  if (digest) d = *digest;
  if (!outcome) {
    co_return blob_fail(
        BlobError::io(IoError::custom(IoErrorKind::Other, outcome.error().message)).with_context(backend, op, d));
  }
  if (!*outcome) co_return blob_fail(std::move(outcome->error()).with_context(backend, op, d));
  co_return std::move(*outcome);
}

BlobResult<BlobRead> open_range(const FileBlobStore& store, const std::string& digest, ByteRangeRequest range) {
  if (!is_blob_digest(digest)) return blob_fail(BlobError::not_found(digest));
  auto fd = fs::open_read(store.blob_path(digest));
  if (!fd) return blob_fail(BlobError::from_io_error(std::move(fd.error()), digest));
  const auto st = DIDIZ_TRY(fs::stat_fd(fd->get()));
  auto size = static_cast<std::uint64_t>(st.st_size);
  std::uint64_t start = 0, end = size;
  if (range.is_satisfiable()) {
    start = range.start;
    end = range.end;
    if (start > end || end > size) return blob_fail(BlobError::invalid_range(start, end, size));
  }
  auto mtime = fs::modified_time(st);
  return BlobRead(digest, size, mtime, start, end, std::move(*fd));
}

}  // namespace

BlobStorage BlobStorage::filesystem(const std::filesystem::path& data_dir,
                                    std::shared_ptr<core::async::BlockingPool> pool) {
  return from_backend(BlobBackend::filesystem(std::make_shared<FileBlobStore>(data_dir / kBlobRootDir)),
                      std::move(pool));
}

BlobStorage BlobStorage::from_backend(BlobBackend backend, std::shared_ptr<core::async::BlockingPool> pool) {
  return BlobStorage(std::make_shared<const State>(std::move(backend), std::move(pool)));
}

core::Result<BlobStorage> BlobStorage::configure(const BlobStorageSettings& settings,
                                                 std::shared_ptr<core::async::BlockingPool> pool) {
  if (settings.backend == BlobBackendKind::S3) {
    if (!settings.s3) {
      return std::unexpected(core::Error("the s3 blob section is missing", "blob.settings")
                                 .context("build S3 blob backend configuration"));
    }
    auto remote = s3::S3Backend::create(*settings.s3, settings.data_dir, pool);
    S3BackendHandle handle{remote, remote->staging(), settings.s3->conditional_writes, settings.s3->checksum_writes};
    return from_backend(BlobBackend::s3(std::move(handle)), std::move(pool));
  }
  return filesystem(settings.data_dir, std::move(pool));
}

std::string BlobStorage::identity() const {
  if (auto remote = s3_remote(state_->backend)) return remote->identity();
  return "filesystem/v1:" + state_->backend.staging()->root().string();
}

BlobResult<std::shared_ptr<FileBlobStore>> BlobStorage::blocking_store(BlobOperation op,
                                                                       std::optional<std::string_view> digest) const {
  (void)digest;  // the refusal names no digest
  if (state_->backend.is_s3()) {
    return blob_fail(BlobError::unsupported(kBlockingAccessOnS3).with_context(kS3Backend, op));
  }
  return state_->backend.staging();
}

// ---- writing ----

boost::asio::awaitable<BlobResult<BlobWriter>> BlobStorage::create_writer() const {
  co_return co_await BlobWriter::create(state_->backend, state_->pool);
}

boost::asio::awaitable<BlobResult<StagedBlob>> BlobStorage::stage_bytes(std::string_view bytes) const {
  auto chunk = std::make_shared<const std::string>(bytes);
  auto writer = co_await create_writer();
  if (!writer) co_return blob_fail(std::move(writer.error()));
  if (auto st = co_await writer->write_chunk(std::move(chunk)); !st) co_return blob_fail(std::move(st.error()));
  co_return co_await BlobWriter::finish(std::move(*writer));
}

boost::asio::awaitable<BlobResult<std::string>> BlobStorage::put_bytes(std::string_view bytes) const {
  auto staged = co_await stage_bytes(bytes);
  if (!staged) co_return blob_fail(std::move(staged.error()));
  std::string digest = staged->digest();
  auto committed = co_await StagedBlob::commit(std::move(*staged));
  if (!committed) co_return blob_fail(std::move(committed.error()));
  co_return digest;
}

boost::asio::awaitable<BlobResult<CommittedBlob>> BlobStorage::put_bytes_expected(std::string_view bytes,
                                                                                  std::string expected) const {
  auto staged = co_await stage_bytes(bytes);
  if (!staged) co_return blob_fail(std::move(staged.error()));
  co_return co_await StagedBlob::commit_expected(std::move(*staged), std::move(expected));
}

// ---- upload files ----

boost::asio::awaitable<BlobResult<std::uint64_t>> BlobStorage::write_upload(std::string upload_id, std::uint64_t offset,
                                                                            std::string bytes) const {
  auto store = state_->backend.staging();
  auto job = [store, upload_id = std::move(upload_id), offset,
              bytes = std::move(bytes)]() -> BlobResult<std::uint64_t> {
    auto path = store->upload_path(upload_id);
    if (!path) return blob_fail(std::move(path.error()));
    auto io = [](IoError e) { return blob_fail(BlobError::io(std::move(e))); };
    DIDIZ_TRY_VOID(create_dir_all_flushed(store->uploads_dir()));
    bool created = true;
    auto fd = fs::open_file(*path, O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (!fd && fd.error().kind() == IoErrorKind::AlreadyExists) {
      created = false;
      fd = fs::open_file(*path, O_WRONLY);
    }
    if (!fd) return io(std::move(fd.error()).with_path(*path));
    const auto st = DIDIZ_TRY(fs::stat_fd(fd->get()));
    auto size = static_cast<std::uint64_t>(st.st_size);
    if (offset > size) return blob_fail(BlobError::invalid_range(offset, offset, size));
    if (::ftruncate(fd->get(), static_cast<off_t>(offset)) != 0) return io(IoError::from_errno(errno));
    if (::lseek(fd->get(), static_cast<off_t>(offset), SEEK_SET) < 0) return io(IoError::from_errno(errno));
    DIDIZ_TRY_VOID(fs::write_all(fd->get(), bytes));
    DIDIZ_TRY_VOID(fs::sync_file(fd->get()));
    if (created) DIDIZ_TRY_VOID(fs::sync_directory(store->uploads_dir()));
    const auto after = DIDIZ_TRY(fs::stat_fd(fd->get()));
    return static_cast<std::uint64_t>(after.st_size);
  };
  auto result = co_await run_bounded<std::uint64_t>(*state_->pool, state_->upload_steps, state_->backend.text(),
                                                    BlobOperation::Write, std::nullopt, std::move(job));
  co_return result;
}

boost::asio::awaitable<BlobStatus> BlobStorage::remove_upload(std::string upload_id) const {
  auto store = state_->backend.staging();
  auto job = [store, upload_id = std::move(upload_id)]() -> BlobResult<std::monostate> {
    if (auto st = store->remove_upload(upload_id); !st) return blob_fail(std::move(st.error()));
    return std::monostate{};
  };
  auto done = co_await run_bounded<std::monostate>(*state_->pool, state_->upload_steps, state_->backend.text(),
                                                   BlobOperation::Delete, std::nullopt, std::move(job));
  if (!done) co_return blob_fail(std::move(done.error()));
  co_return BlobStatus{};
}

boost::asio::awaitable<BlobResult<CommittedBlob>> BlobStorage::commit_upload_file(std::string upload_id,
                                                                                  std::string digest) const {
  if (state_->backend.is_s3()) {
    auto remote = s3_remote(state_->backend);
    if (!remote) co_return blob_fail(s3_remote_unavailable(BlobOperation::Commit, digest));
    co_return co_await remote->commit_upload_file(std::move(upload_id), std::move(digest));
  }
  auto store = state_->backend.staging();
  auto job = [store, upload_id = std::move(upload_id), digest]() -> BlobResult<CommittedBlob> {
    auto path = store->upload_path(upload_id);
    if (!path) return blob_fail(std::move(path.error()));
    auto fd = fs::open_read(*path);
    if (!fd) {
      if (fd.error().kind() != IoErrorKind::NotFound) return blob_fail(BlobError::io(std::move(fd.error())));
      // An earlier finish of this upload may have committed it already.
      if (is_blob_digest(digest)) {
        auto target = store->blob_path(digest);
        auto st = fs::lstat_path(target);
        if (st && S_ISREG(st->st_mode) && parent_directory_to_flush(target)) {
          return CommittedBlob::filesystem(digest, static_cast<std::uint64_t>(st->st_size));
        }
      }
      return blob_fail(BlobError::from_io_error(std::move(fd.error()), digest));
    }
    const auto st = DIDIZ_TRY(fs::stat_fd(fd->get()));
    const auto hex = DIDIZ_TRY(sha256_file_hex(fd->get()));
    if (hex != digest) return blob_fail(BlobError::digest_mismatch(digest, hex));
    fd->reset();
    auto target = store->prepare_blob_path(digest);
    if (!target) return blob_fail(std::move(target.error()));
    auto owned = DIDIZ_TRY(TempPath::adopt(*path));
    auto size = static_cast<std::uint64_t>(st.st_size);
    if (auto moved = store->move_into_place(*target, std::move(owned), digest, size); !moved) {
      return blob_fail(std::move(moved.error()));
    }
    return CommittedBlob::filesystem(digest, size);
  };
  auto result = co_await run_bounded<CommittedBlob>(*state_->pool, state_->upload_steps, kFilesystemBackend,
                                                    BlobOperation::Commit, digest, std::move(job));
  co_return result;
}

// ---- reading ----

boost::asio::awaitable<BlobResult<std::optional<BlobStat>>> BlobStorage::stat(std::string digest) const {
  if (state_->backend.is_s3()) {
    auto remote = s3_remote(state_->backend);
    if (!remote) co_return blob_fail(s3_remote_unavailable(BlobOperation::Head, digest));
    if (!is_blob_digest(digest)) co_return std::optional<BlobStat>();
    co_return co_await remote->stat_blob(std::move(digest));
  }
  auto store = state_->backend.staging();
  auto job = [store, digest]() -> BlobResult<std::optional<BlobStat>> {
    if (!is_blob_digest(digest)) return std::nullopt;
    return store->stat_blob(digest);
  };
  auto result = co_await run_blocking_step<std::optional<BlobStat>>(*state_->pool, *store, BlobOperation::Head, digest,
                                                                    std::move(job));
  co_return result;
}

boost::asio::awaitable<BlobResult<std::unordered_set<std::string>>> BlobStorage::present_digests(
    std::vector<std::string> digests) const {
  std::unordered_set<std::string> wanted(std::make_move_iterator(digests.begin()),
                                         std::make_move_iterator(digests.end()));
  if (wanted.empty()) co_return std::unordered_set<std::string>{};
  if (state_->backend.is_s3()) {
    auto remote = s3_remote(state_->backend);
    if (!remote) co_return blob_fail(s3_remote_unavailable(BlobOperation::Head, std::nullopt));
    // A name that is not a digest names no object and is never present.
    std::erase_if(wanted, [](const std::string& d) { return !is_blob_digest(d); });
    co_return co_await remote->present_digests(std::move(wanted));
  }
  auto store = state_->backend.staging();
  auto job = [store, wanted = std::move(wanted)]() -> BlobResult<std::unordered_set<std::string>> {
    std::unordered_set<std::string> present;
    present.reserve(wanted.size());
    for (const auto& d : wanted) {
      if (!is_blob_digest(d)) continue;
      auto st = store->stat_blob(d);
      if (!st) return blob_fail(std::move(st.error()));
      if (*st) present.insert(d);
    }
    return present;
  };
  auto result = co_await run_bounded<std::unordered_set<std::string>>(
      *state_->pool, state_->scans, kFilesystemBackend, BlobOperation::Head, std::nullopt, std::move(job));
  co_return result;
}

boost::asio::awaitable<BlobResult<BlobRead>> BlobStorage::read_range(std::string digest, ByteRangeRequest range) const {
  if (state_->backend.is_s3()) {
    auto remote = s3_remote(state_->backend);
    if (!remote) co_return blob_fail(s3_remote_unavailable(BlobOperation::Open, digest));
    if (!is_blob_digest(digest)) {
      co_return blob_fail(BlobError::not_found(digest).with_context(kS3Backend, BlobOperation::Open, digest));
    }
    auto read = co_await remote->read_range(std::move(digest), range);
    if (!read) co_return blob_fail(std::move(read.error()));
    co_return BlobRead(std::move(read->digest), read->total_size, read->start, read->end, std::move(read->body));
  }
  auto store = state_->backend.staging();
  auto job = [store, digest, range] { return open_range(*store, digest, range); };
  auto result =
      co_await run_blocking_step<BlobRead>(*state_->pool, *store, BlobOperation::Open, digest, std::move(job));
  co_return result;
}

boost::asio::awaitable<BlobResult<std::string>> BlobStorage::read_range_bytes(std::string digest, std::uint64_t start,
                                                                              std::uint64_t end,
                                                                              std::uint64_t limit) const {
  if (end >= start && end - start > limit) {
    co_return blob_fail(BlobError::limit_exceeded(limit, end - start)
                            .with_context(state_->backend.text(), BlobOperation::Open, digest));
  }
  if (state_->backend.is_s3()) {
    if (end < start) {
      co_return blob_fail(BlobError::invalid_range(start, end, 0).with_context(kS3Backend, BlobOperation::Open, digest));
    }
    auto read = co_await read_range(digest, ByteRangeRequest::satisfiable(start, end));
    if (!read) co_return blob_fail(std::move(read.error()));
    std::string out;
    for (;;) {
      auto chunk = co_await read->stream()->next();
      if (!chunk) co_return blob_fail(std::move(chunk.error()));
      if (!*chunk) break;
      out += **chunk;
    }
    co_return out;
  }
  auto store = state_->backend.staging();
  auto job = [store, digest, start, end]() -> BlobResult<std::string> {
    auto read = open_range(*store, digest, ByteRangeRequest::satisfiable(start, end));
    if (!read) return blob_fail(std::move(read.error()));
    return read->read_rest();
  };
  auto result =
      co_await run_blocking_step<std::string>(*state_->pool, *store, BlobOperation::Open, digest, std::move(job));
  co_return result;
}

boost::asio::awaitable<BlobResult<BlobListPage>> BlobStorage::list_page(std::optional<std::string> cursor,
                                                                        std::size_t limit) const {
  if (state_->backend.is_s3()) {
    auto remote = s3_remote(state_->backend);
    if (!remote) co_return blob_fail(s3_remote_unavailable(BlobOperation::List, std::nullopt));
    co_return co_await remote->list_page(std::move(cursor), limit);
  }
  auto store = state_->backend.staging();
  auto job = [store, cursor = std::move(cursor), limit] { return store->scan_blobs(cursor, limit); };
  auto result = co_await run_bounded<BlobListPage>(*state_->pool, state_->scans, kFilesystemBackend,
                                                   BlobOperation::List, std::nullopt, std::move(job));
  co_return result;
}

boost::asio::awaitable<BlobStatus> BlobStorage::health() const {
  if (state_->backend.is_s3()) {
    auto remote = s3_remote(state_->backend);
    if (!remote) co_return blob_fail(s3_remote_unavailable(BlobOperation::Health, std::nullopt));
    co_return co_await remote->probe_bucket();
  }
  auto store = state_->backend.staging();
  auto job = [store]() -> BlobResult<std::monostate> {
    if (auto st = store->check_health(); !st) {
      return blob_fail(std::move(st.error()));
    }
    return std::monostate{};
  };
  auto done = co_await run_blocking_step<std::monostate>(*state_->pool, *store, BlobOperation::Health, std::nullopt,
                                                         std::move(job));
  if (!done) co_return blob_fail(std::move(done.error()));
  co_return BlobStatus{};
}

boost::asio::awaitable<BlobResult<bool>> BlobStorage::verify_blob(std::string digest) const {
  if (state_->backend.is_s3()) {
    auto remote = s3_remote(state_->backend);
    if (!remote) co_return blob_fail(s3_remote_unavailable(BlobOperation::Verify, digest));
    if (!is_blob_digest(digest)) {
      co_return blob_fail(BlobError::not_found(digest).with_context(kS3Backend, BlobOperation::Verify, digest));
    }
    co_return co_await remote->verify_blob(std::move(digest));
  }
  auto store = state_->backend.staging();
  auto job = [store, digest]() -> BlobResult<bool> {
    if (!is_blob_digest(digest)) return blob_fail(BlobError::not_found(digest));
    return store->verify_blob(digest);
  };
  auto result = co_await run_blocking_step<bool>(*state_->pool, *store, BlobOperation::Verify, digest, std::move(job));
  co_return result;
}

boost::asio::awaitable<BlobResult<LocalBlobFile>> BlobStorage::materialize(std::string digest) const {
  if (state_->backend.is_s3()) {
    auto remote = s3_remote(state_->backend);
    if (!remote) co_return blob_fail(s3_remote_unavailable(BlobOperation::Materialize, digest));
    if (!is_blob_digest(digest)) {
      co_return blob_fail(BlobError::not_found(digest).with_context(kS3Backend, BlobOperation::Materialize, digest));
    }
    auto stage = co_await remote->download_to_stage(std::move(digest));
    if (!stage) co_return blob_fail(std::move(stage.error()));
    co_return LocalBlobFile(std::move(*stage));
  }
  auto store = state_->backend.staging();
  auto self = *this;
  auto job = [self, digest]() -> BlobResult<LocalBlobFile> {
    auto lease = self.acquire_lease_blocking(digest);
    if (!lease) return blob_fail(std::move(lease.error()));
    return LocalBlobFile(std::move(*lease));
  };
  auto result = co_await run_blocking_step<LocalBlobFile>(*state_->pool, *store, BlobOperation::Materialize, digest,
                                                          std::move(job));
  co_return result;
}

boost::asio::awaitable<BlobResult<std::uint64_t>> BlobStorage::sweep_abandoned_stages() const {
  auto store = state_->backend.staging();
  auto job = [store]() -> BlobResult<std::uint64_t> {
    return blob::sweep_abandoned_stages(store->root(), *store->registry(), core::env::system_clock()->now());
  };
  auto swept = co_await run_bounded<std::uint64_t>(*state_->pool, state_->scans, kFilesystemBackend,
                                                   BlobOperation::Delete, std::nullopt, std::move(job));
  if (swept && *swept != 0) DIDIZ_INFO(kStorageTarget, "swept abandoned blob stages", {"swept", *swept});
  co_return swept;
}

boost::asio::awaitable<BlobResult<std::uint64_t>> BlobStorage::sweep_abandoned_multipart_uploads() const {
  auto remote = s3_remote(state_->backend);
  if (!remote) co_return std::uint64_t{0};
  co_return co_await remote->sweep_abandoned_multipart_uploads();
}

// ---- blocking API ----

BlobResult<std::string> BlobStorage::read_blocking(std::string_view digest) const {
  auto store = blocking_store(BlobOperation::Open, digest);
  if (!store) return blob_fail(std::move(store.error()));
  auto fail = [&](BlobError e) {
    return blob_fail(std::move(e).with_context(kFilesystemBackend, BlobOperation::Open, digest));
  };
  auto read = open_range(**store, std::string(digest), ByteRangeRequest::not_understood());
  if (!read) return fail(std::move(read.error()));
  if (read->total_size() > kReadBlockingLimit)
    return fail(BlobError::limit_exceeded(kReadBlockingLimit, read->total_size()));
  auto bytes = read->read_rest();
  if (!bytes && bytes.error().cause() && bytes.error().cause()->kind() == IoErrorKind::UnexpectedEof) {
    return fail(BlobError::io(IoError::custom(IoErrorKind::UnexpectedEof, "failed to fill whole buffer")));
  }
  return bytes;
}

BlobResult<std::optional<BlobStat>> BlobStorage::head_blocking(std::string_view digest) const {
  auto store = blocking_store(BlobOperation::Head, digest);
  if (!store) return blob_fail(std::move(store.error()));
  if (!is_blob_digest(digest)) return std::nullopt;
  auto st = (*store)->stat_blob(digest);
  if (!st) return blob_fail(std::move(st.error()).with_context(kFilesystemBackend, BlobOperation::Head, digest));
  return st;
}

BlobResult<std::optional<std::filesystem::path>> BlobStorage::local_blob_path(std::string_view digest) const {
  auto store = DIDIZ_TRY(blocking_store(BlobOperation::Head, digest));
  auto present = DIDIZ_TRY(head_blocking(digest));
  if (!present) return std::nullopt;
  return store->blob_path(digest);
}

BlobResult<StagedBlob> BlobStorage::stage_reader_blocking(const BlobReader& reader) const {
  auto store = blocking_store(BlobOperation::Write, std::nullopt);
  if (!store) return blob_fail(std::move(store.error()));
  auto write_fail = [](IoError e) {
    return blob_fail(BlobError::io(std::move(e)).with_context(kFilesystemBackend, BlobOperation::Write));
  };
  auto stage = StageWriter::create((*store)->root(), (*store)->registry());
  if (!stage) return write_fail(std::move(stage.error()));
  auto buf = std::make_unique_for_overwrite<char[]>(kReaderPiece);
  for (;;) {
    const std::size_t n = DIDIZ_TRY(reader(std::span<char>(buf.get(), kReaderPiece)));  // the stage is deleted on return
    if (n == 0) break;
    if (auto st = stage->write_chunk(std::string_view(buf.get(), n)); !st) return write_fail(std::move(st.error()));
  }
  auto finished = StageWriter::finish(std::move(*stage));
  if (!finished) return write_fail(std::move(finished.error()));
  return StagedBlob::from_finished(state_->backend, state_->pool, std::move(*finished));
}

BlobResult<BlobLease> BlobStorage::acquire_lease_blocking(std::string_view digest) const {
  auto store = blocking_store(BlobOperation::Materialize, digest);
  if (!store) return blob_fail(std::move(store.error()));
  auto fail = [&](BlobError e) {
    return blob_fail(std::move(e).with_context(kFilesystemBackend, BlobOperation::Materialize, digest));
  };
  if (!is_blob_digest(digest)) return fail(BlobError::not_found(digest));
  auto lease = BlobLease::acquire((*store)->blob_path(digest), (*store)->leases_dir());
  if (!lease) return fail(BlobError::from_io_error(std::move(lease.error()), digest));
  return std::move(*lease);
}

BlobResult<CommittedBlob> BlobStorage::commit_blocking(StagedBlob staged) const {
  return StagedBlob::commit_blocking(std::move(staged));
}

BlobResult<BlobListPage> BlobStorage::list_page_blocking(const std::optional<std::string>& cursor,
                                                         std::size_t limit) const {
  auto store = blocking_store(BlobOperation::List, std::nullopt);
  if (!store) return blob_fail(std::move(store.error()));
  auto page = (*store)->scan_blobs(cursor, limit);
  if (!page) return blob_fail(std::move(page.error()).with_context(kFilesystemBackend, BlobOperation::List));
  return page;
}

BlobResult<bool> BlobStorage::remove_blob_blocking(std::string_view digest) const {
  auto store = blocking_store(BlobOperation::Delete, digest);
  if (!store) return blob_fail(std::move(store.error()));
  if (!is_blob_digest(digest)) return false;
  auto removed = (*store)->remove_blob(digest);
  if (!removed)
    return blob_fail(std::move(removed.error()).with_context(kFilesystemBackend, BlobOperation::Delete, digest));
  return removed;
}

}  // namespace didiz::storage::blob
