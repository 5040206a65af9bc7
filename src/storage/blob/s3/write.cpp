// The write side of the S3 backend: single-request uploads, the proof of an
// object that is already stored, and the commit of container-registry upload
// files.
#include "core/try.hpp"
#include "storage/blob/s3/backend.hpp"

// g++ 12 mistakes Asio's recycled coroutine-frame allocator for a mismatched
// new/delete pair in every coroutine here; the pairing is Asio's own.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"


namespace didiz::storage::blob::s3 {

namespace asio = boost::asio;

CommittedBlob S3Backend::committed_blob(std::string digest, std::uint64_t size, bool existed) const {
  CommittedBlob c;
  c.digest = std::move(digest);
  c.size = size;
  c.first_mark = true;
  c.second_mark = true;
  c.conditional_writes = settings().conditional_writes;
  c.checksum_writes = settings().checksum_writes;
  c.proof = existed || (c.conditional_writes && c.checksum_writes) ? 1 : 2;
  return c;
}

asio::awaitable<S3Status> S3Backend::put_single_object(std::string key, std::filesystem::path path,
                                                       std::string digest) {
  for (std::uint32_t conflicts = 0;; ++conflicts) {
    auto put = co_await client_->put_object(key, path, digest);
    if (put) co_return S3Status{};
    if (put.error().tag() != S3ErrorKind::Tag::ConditionalConflict || conflicts >= settings().max_retries) {
      co_return put;
    }
  }
}

asio::awaitable<BlobStatus> S3Backend::verify_existing_object(std::string key, std::string digest,
                                                              std::uint64_t size) {
  auto head = co_await client_->head_object(key);
  if (!head) co_return blob_fail(head.error().into_blob_error(digest));
  if (!*head) co_return blob_fail(BlobError::not_found(digest));
  if ((*head)->size != size) co_return blob_fail(BlobError(detail::SizeMismatch{size, (*head)->size}));
  if ((*head)->checksum_sha256 && *(*head)->checksum_sha256 == sha256_checksum_base64(digest)) {
    co_return BlobStatus{};
  }
  if (!(*head)->etag) co_return blob_fail(S3ErrorKind::invalid_response("ETag").into_blob_error(digest));
  auto got = co_await client_->get_object(key, std::nullopt, (*head)->etag);
  if (!got) co_return blob_fail(got.error().into_blob_error(digest));
  auto actual = co_await sha256_of_body(got->body);
  if (!actual) co_return blob_fail(actual.error().into_blob_error(std::nullopt));
  if (*actual != digest) co_return blob_fail(BlobError::digest_mismatch(digest, *actual));
  co_return BlobStatus{};
}

asio::awaitable<BlobResult<bool>> S3Backend::upload_file(std::filesystem::path path, std::string digest,
                                                         std::uint64_t size) {
  auto fail = [&](BlobError e) { return blob_fail(std::move(e).with_context(kS3Backend, BlobOperation::Commit, digest)); };
  const std::string key = object_key(digest);
  const std::uint64_t part_size = effective_part_size(size, settings().part_size);
  if (part_size > kMaxPartSize) co_return fail(BlobError::limit_exceeded(kMaxBlobSize, size));
  // (no co_await inside ?: -- g++ 12 destroys the unchosen branch's temporaries)
  S3Status uploaded;
  if (size > settings().multipart_threshold) {
    uploaded = co_await upload_multipart(path, key, digest, size, part_size);
  } else {
    uploaded = co_await put_single_object(key, path, digest);
  }
  if (uploaded) co_return false;
  if (uploaded.error().tag() == S3ErrorKind::Tag::ObjectExists) {
    auto proved = co_await verify_existing_object(key, digest, size);
    if (!proved) co_return fail(std::move(proved.error()));
    co_return true;
  }
  co_return fail(uploaded.error().into_blob_error(digest));
}

asio::awaitable<BlobResult<CommittedBlob>> S3Backend::commit_upload_file(std::string upload_id, std::string digest) {
  auto fail = [&](BlobError e) { return blob_fail(std::move(e).with_context(kS3Backend, BlobOperation::Commit, digest)); };
  auto staging = staging_;
  auto path = staging->upload_path(upload_id);
  if (!path) co_return fail(std::move(path.error()));
  struct Hashed {
    bool missing = false;
    std::uint64_t size = 0;
    std::string hex;
  };
  auto permit = co_await staging->worker().acquire();
  auto hash_job = [p = *path, permit = std::move(permit)]() -> IoResult<Hashed> {
    auto fd = fs::open_read(p);
    if (!fd) {
      if (fd.error().kind() == IoErrorKind::NotFound) return Hashed{true, 0, {}};
      return std::unexpected(std::move(fd.error()));
    }
    auto st = DIDIZ_TRY(fs::stat_fd(fd->get()));
    auto hex = DIDIZ_TRY(sha256_file_hex(fd->get()));
    return Hashed{false, static_cast<std::uint64_t>(st.st_size), std::move(hex)};
  };
  auto hashed = co_await blocking<Hashed>(std::move(hash_job));
  if (!hashed) co_return fail(BlobError::io(std::move(hashed.error())));
  if (hashed->missing) {
    // An earlier finish of this upload may have stored it already.
    auto head = co_await head_blob(digest);
    if (!head) co_return fail(std::move(head.error()));
    if (!*head) co_return fail(BlobError::not_found(digest));
    auto proved = co_await verify_existing_object(object_key(digest), digest, (*head)->size);
    if (!proved) co_return fail(std::move(proved.error()));
    auto c = committed_blob(digest, (*head)->size, true);
    co_return c;
  }
  if (hashed->hex != digest) co_return fail(BlobError::digest_mismatch(digest, hashed->hex));
  auto existed = co_await upload_file(*path, digest, hashed->size);
  if (!existed) co_return blob_fail(std::move(existed.error()));
  auto committed = committed_blob(digest, hashed->size, *existed);
  auto permit2 = co_await staging->worker().acquire();
  auto remove_job = [p = *path, permit = std::move(permit2)]() -> IoResult<std::monostate> {
    if (auto r = fs::remove_file(p); !r && r.error().kind() != IoErrorKind::NotFound) {
      return std::unexpected(std::move(r.error()));
    }
    return std::monostate{};
  };
  auto removed = co_await blocking<std::monostate>(std::move(remove_job));
  if (!removed) co_return fail(BlobError::io(std::move(removed.error())));
  co_return committed;
}

}  // namespace didiz::storage::blob::s3
