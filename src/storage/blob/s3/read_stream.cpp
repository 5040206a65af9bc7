#include "storage/blob/s3/read_stream.hpp"

// g++ 12 mistakes Asio's recycled coroutine-frame allocator for a mismatched
// new/delete pair in every coroutine here; the pairing is Asio's own.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <fmt/format.h>

namespace didiz::storage::blob::s3 {

BlobError BlobReadStream::fail(BlobError e) const {
  return std::move(e).with_context(kS3Backend, BlobOperation::Open, digest_);
}

boost::asio::awaitable<BlobResult<std::optional<std::string>>> BlobReadStream::next() {
  using Out = BlobResult<std::optional<std::string>>;
  if (done_) co_return Out(std::nullopt);
  auto item = co_await body_.next();
  if (!item) {
    done_ = true;
    if (seen_ == declared_) co_return Out(std::nullopt);
    co_return blob_fail(fail(BlobError::io(IoError::custom(
        IoErrorKind::UnexpectedEof, fmt::format("blob stream declared {} bytes but yielded {}", declared_, seen_)))));
  }
  if (!*item) {
    done_ = true;
    co_return blob_fail(fail(item->error().into_blob_error(std::nullopt)));
  }
  std::string chunk = std::move(**item);
  seen_ = seen_ > UINT64_MAX - chunk.size() ? UINT64_MAX : seen_ + chunk.size();
  if (seen_ > declared_) {
    done_ = true;
    body_ = S3BodyStream();
    co_return blob_fail(fail(BlobError::io(IoError::custom(
        IoErrorKind::InvalidData,
        fmt::format("blob stream declared {} bytes but yielded at least {}", declared_, seen_)))));
  }
  co_return Out(std::move(chunk));
}

}  // namespace didiz::storage::blob::s3
