// Multipart uploads: acquisition of an upload id (journal, shared
// acquisition, or a new journalled upload), the parts, the completion and
// every way of giving up (abort, restart, proof of an existing object).
#include "storage/blob/s3/backend.hpp"

// g++ 12 mistakes Asio's recycled coroutine-frame allocator for a mismatched
// new/delete pair in every coroutine here; the pairing is Asio's own.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include <algorithm>

#include "core/crypto/hasher.hpp"
#include "core/invariant.hpp"
#include "core/try.hpp"
#include "storage/blob/s3/completion_set.hpp"

namespace didiz::storage::blob::s3 {

namespace asio = boost::asio;

namespace {

IoResult<std::string> hash_range_blocking(const std::filesystem::path& path, std::uint64_t offset,
                                          std::uint64_t length) {
  auto fd = DIDIZ_TRY(fs::open_read(path));
  core::crypto::Hasher hasher(core::crypto::HashAlgorithm::kSha256);
  std::string buf(std::min<std::uint64_t>(length, 1 << 20), '\0');
  std::uint64_t done = 0;
  while (done < length) {
    auto want = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), length - done));
    auto n = DIDIZ_TRY(fs::pread_some(fd.get(), std::span<char>(buf.data(), want), offset + done));
    if (n == 0) {
      return std::unexpected(
          IoError::custom(IoErrorKind::UnexpectedEof, "the file is shorter than the part's range"));
    }
    hasher.update(std::string_view(buf.data(), n));
    done += n;
  }
  return hasher.finish_hex();
}

// One part: hashed on the blocking pool, then sent with that hash.
asio::awaitable<S3Result<UploadedPart>> upload_one_part(std::shared_ptr<S3Backend> self,
                                                        std::shared_ptr<core::async::BlockingPool> pool,
                                                        std::string key, std::string upload_id,
                                                        std::filesystem::path path, std::int32_t number,
                                                        std::uint64_t offset, std::uint64_t length) {
  auto job = [path, offset, length]() { return hash_range_blocking(path, offset, length); };
  auto handle = pool->spawn(std::move(job));
  auto hashed = co_await handle.join();
  if (!hashed) co_return std::unexpected(S3ErrorKind::other("background task failed"));
  if (!*hashed) co_return std::unexpected(S3ErrorKind::other("IO error: " + hashed->error().message()));
  co_return co_await self->client().upload_part(std::move(key), std::move(upload_id), number, std::move(path),
                                                offset, length, std::move(**hashed));
}

}  // namespace

asio::awaitable<S3Result<std::vector<UploadedPart>>> S3Backend::upload_parts(std::filesystem::path path,
                                                                             std::string key, std::string upload_id,
                                                                             std::uint64_t size,
                                                                             std::uint64_t part_size) {
  const std::uint64_t count = size / part_size + (size % part_size != 0 ? 1 : 0);
  if (count > kMaxParts) core::invariant_failed("multipart part count is bounded to 10,000");
  const std::uint64_t concurrency = std::max<std::uint64_t>(1, settings().upload_concurrency);
  CompletionSet<S3Result<UploadedPart>> set(co_await asio::this_coro::executor);
  auto self = shared_from_this();
  std::uint64_t next = 0;
  auto start_next = [&] {
    const std::uint64_t offset = next * part_size;
    const std::uint64_t length = std::min(part_size, size - offset);
    set.start(next, upload_one_part(self, pool_, key, upload_id, path, static_cast<std::int32_t>(next + 1), offset,
                                    length));
    ++next;
  };
  while (next < count && set.running() < concurrency) start_next();
  std::vector<UploadedPart> parts;
  std::optional<S3ErrorKind> failure;
  while (set.running() > 0) {
    auto [id, result] = co_await set.next();
    if (!result) {
      if (!failure) failure = std::move(result.error());
      continue;
    }
    parts.push_back(std::move(*result));
    if (!failure && next < count) start_next();
  }
  if (failure) co_return std::unexpected(std::move(*failure));
  std::sort(parts.begin(), parts.end(), [](const auto& a, const auto& b) { return a.part_number < b.part_number; });
  co_return parts;
}

asio::awaitable<S3Status> S3Backend::abort_multipart_upload(std::string key, std::string upload_id,
                                                            std::filesystem::path journal) {
  auto aborted = co_await client_->abort_multipart_upload(std::move(key), std::move(upload_id));
  if (!aborted && aborted.error().tag() != S3ErrorKind::Tag::UploadGone) co_return aborted;
  co_return co_await remove_multipart_journal(std::move(journal));
}

asio::awaitable<S3ErrorKind> S3Backend::abort_failed_multipart(S3ErrorKind failure, std::string key,
                                                               std::string upload_id, std::filesystem::path journal) {
  auto aborted = co_await abort_multipart_upload(std::move(key), upload_id, std::move(journal));
  if (aborted) co_return failure;
  co_return S3ErrorKind::other(failure.to_string() + "; abort of multipart upload " + upload_id +
                               " failed: " + aborted.error().to_string());
}

asio::awaitable<S3Result<std::string>> S3Backend::open_multipart_upload(std::string key,
                                                                        std::filesystem::path journal) {
  auto id_outcome = co_await client_->create_multipart_upload(key);
  auto id = DIDIZ_CO_TRY(std::move(id_outcome));
  auto written = co_await persist_multipart_journal(journal, id);
  if (written) co_return std::move(id);
  auto aborted = co_await client_->abort_multipart_upload(key, id);
  if (!aborted && aborted.error().tag() != S3ErrorKind::Tag::UploadGone) {
    co_return std::unexpected(std::move(aborted.error()));
  }
  auto recorded_outcome = co_await read_multipart_journal(journal);
  auto recorded = DIDIZ_CO_TRY(std::move(recorded_outcome));
  if (recorded) co_return std::move(*recorded);
  co_return std::unexpected(S3ErrorKind::other(written.error().message()));
}

asio::awaitable<void> S3Backend::run_multipart_acquisition(
    std::shared_ptr<S3Backend> self, std::string key, std::filesystem::path journal,
    std::shared_ptr<core::async::watch::Sender<AcquisitionValue>> tx) {
  auto opened = co_await self->open_multipart_upload(std::move(key), journal);
  if (opened) {
    tx->send(AcquisitionValue(std::move(*opened)));
  } else {
    tx->send(AcquisitionValue(std::unexpected(S3ErrorKind::other(opened.error().to_string()))));
  }
  auto guard = co_await self->acquisitions_lock_.lock();
  self->acquisitions_.erase(journal.string());
}

asio::awaitable<S3Result<std::string>> S3Backend::acquire_upload(std::string key, std::filesystem::path journal) {
  auto recorded_outcome = co_await read_multipart_journal(journal);
  auto recorded = DIDIZ_CO_TRY(std::move(recorded_outcome));
  if (recorded) co_return std::move(*recorded);
  std::optional<core::async::watch::Receiver<AcquisitionValue>> rx;
  std::shared_ptr<core::async::watch::Sender<AcquisitionValue>> tx;
  {
    auto guard = co_await acquisitions_lock_.lock();
    auto it = acquisitions_.find(journal.string());
    if (it != acquisitions_.end()) {
      rx.emplace(it->second);
    } else {
      auto [sender, receiver] = core::async::watch::channel<AcquisitionValue>(AcquisitionValue{});
      tx = std::make_shared<core::async::watch::Sender<AcquisitionValue>>(std::move(sender));
      rx.emplace(receiver);
      acquisitions_.emplace(journal.string(), std::move(receiver));
    }
  }
  if (tx) {
    // The acquisition outlives its waiters: an upload it creates is journalled
    // (or aborted) whatever happens to the commits that asked for it.
    asio::co_spawn(co_await asio::this_coro::executor,
                   run_multipart_acquisition(shared_from_this(), key, journal, std::move(tx)), asio::detached);
  }
  for (;;) {
    auto value = rx->borrow();
    if (value) {
      if (*value) co_return std::move(**value);
      co_return std::unexpected(value->error());
    }
    auto changed = co_await rx->changed();
    if (!changed && !rx->borrow()) core::invariant_failed("multipart upload acquisition publishes a result before closing");
  }
}

asio::awaitable<S3Status> S3Backend::upload_multipart(std::filesystem::path path, std::string key, std::string digest,
                                                      std::uint64_t size, std::uint64_t part_size) {
  const auto journal = multipart_journal_path(digest);
  auto registration = staging_->registry()->register_path(journal);
  bool restarted = false;
  std::uint32_t conflicts = 0;
  for (;;) {
    auto id_outcome = co_await acquire_upload(key, journal);
    auto id = DIDIZ_CO_TRY(std::move(id_outcome));
    auto parts = co_await upload_parts(path, key, id, size, part_size);
    if (!parts) {
      if (parts.error().tag() == S3ErrorKind::Tag::UploadGone && !restarted) {
        restarted = true;
        if (auto r = co_await remove_multipart_journal(journal); !r) co_return r;
        continue;
      }
      co_return std::unexpected(co_await abort_failed_multipart(std::move(parts.error()), key, id, journal));
    }
    auto done = co_await client_->complete_multipart_upload(key, id, std::move(*parts));
    if (done) co_return co_await remove_multipart_journal(journal);
    switch (done.error().tag()) {
      case S3ErrorKind::Tag::ConditionalConflict:
        if (conflicts < settings().max_retries) {
          ++conflicts;
          if (auto a = co_await abort_multipart_upload(key, id, journal); !a) co_return a;
          continue;
        }
        break;
      case S3ErrorKind::Tag::ObjectExists: {
        if (auto a = co_await abort_multipart_upload(key, id, journal); !a) co_return a;
        co_return std::unexpected(std::move(done.error()));
      }
      case S3ErrorKind::Tag::UploadGone: {
        auto head = co_await client_->head_object(key);
        if (!head) co_return std::unexpected(co_await abort_failed_multipart(std::move(head.error()), key, id, journal));
        if (*head) {
          if (auto r = co_await remove_multipart_journal(journal); !r) co_return r;
          co_return std::unexpected(S3ErrorKind::of(S3ErrorKind::Tag::ObjectExists));
        }
        if (restarted) break;
        restarted = true;
        if (auto r = co_await remove_multipart_journal(journal); !r) co_return r;
        continue;
      }
      default:
        break;
    }
    co_return std::unexpected(co_await abort_failed_multipart(std::move(done.error()), key, id, journal));
  }
}

}  // namespace didiz::storage::blob::s3
