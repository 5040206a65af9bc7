#include "storage/blob/s3/error_kind.hpp"

#include <fmt/format.h>

namespace didiz::storage::blob::s3 {

std::string S3ErrorKind::to_string() const {
  switch (tag_) {
    case Tag::ObjectNotFound:
      return "object not found";
    case Tag::BucketNotFound:
      return "bucket not found";
    case Tag::ObjectExists:
      return "object already exists";
    case Tag::ConditionalConflict:
      return "conditional write conflicted with another request";
    case Tag::UploadGone:
      return "multipart upload no longer exists";
    case Tag::ObjectChanged:
      return "object changed during read";
    case Tag::Other:
      return fmt::format("s3 request failed: {}", text_);
    case Tag::BadContinuationToken:
      return "s3 rejected the list continuation token";
    case Tag::InvalidResponse:
      break;
  }
  return fmt::format("s3 returned an invalid {}", field_);
}

BlobError S3ErrorKind::into_blob_error(std::optional<std::string_view> digest) const {
  if (tag_ == Tag::ObjectNotFound) {
    if (digest) return BlobError::not_found(*digest);
    return BlobError::io(IoError::custom(IoErrorKind::NotFound, "entity not found"));
  }
  if (tag_ == Tag::BadContinuationToken) return BlobError(detail::InvalidCursor{});
  return BlobError::io(IoError::custom(IoErrorKind::Other, to_string()));
}

S3ErrorKind classify_s3_error_code(std::optional<std::string_view> code, std::string description) {
  using T = S3ErrorKind::Tag;
  if (code) {
    if (*code == "NoSuchKey" || *code == "NotFound") return S3ErrorKind::of(T::ObjectNotFound);
    if (*code == "NoSuchBucket") return S3ErrorKind::of(T::BucketNotFound);
    if (*code == "PreconditionFailed") return S3ErrorKind::of(T::ObjectExists);
    if (*code == "ConditionalRequestConflict") return S3ErrorKind::of(T::ConditionalConflict);
    if (*code == "NoSuchUpload") return S3ErrorKind::of(T::UploadGone);
    if (*code == "InvalidToken" || *code == "InvalidArgument") return S3ErrorKind::of(T::BadContinuationToken);
  }
  return S3ErrorKind::other(std::move(description));
}

}  // namespace didiz::storage::blob::s3
