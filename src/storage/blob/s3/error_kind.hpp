#pragma once
// S3ErrorKind: every failure of an S3 request reduced to the few situations the
// blob store treats differently (an absent object, an object that already
// exists, a conflicting conditional write, a vanished multipart upload, a
// rejected listing token, an inconsistent answer); anything else is carried as
// text. Classification looks only at the service's error code, compared exactly.
//
// Thread-safety: plain values and pure functions.

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "storage/blob/error.hpp"

namespace didiz::storage::blob::s3 {

class S3ErrorKind {
 public:
  enum class Tag : std::uint8_t {
    ObjectNotFound,
    BucketNotFound,
    ObjectExists,
    ConditionalConflict,
    UploadGone,
    ObjectChanged,
    Other,
    BadContinuationToken,
    InvalidResponse,
  };

  static S3ErrorKind of(Tag tag) { return S3ErrorKind(tag, {}, {}); }
  static S3ErrorKind other(std::string text) { return S3ErrorKind(Tag::Other, std::move(text), {}); }
  // `field` is a fixed name: "content length", "content range", "ETag"...
  static S3ErrorKind invalid_response(std::string_view field) { return S3ErrorKind(Tag::InvalidResponse, {}, field); }

  Tag tag() const { return tag_; }
  const std::string& other_text() const { return text_; }
  std::string_view field() const { return field_; }
  std::string to_string() const;

  // The blob error (without context) the caller reports: a missing object
  // names `digest` when known, a rejected token is InvalidCursor, everything
  // else Io carrying this kind's text.
  BlobError into_blob_error(std::optional<std::string_view> digest) const;

  // The failure beneath an Other that never reached the service (the
  // transport's error), kept for diagnostics; not part of the display text
  // nor of equality.
  S3ErrorKind&& with_cause(core::Error cause) && {
    cause_ = std::move(cause);
    return std::move(*this);
  }
  const std::optional<core::Error>& cause() const { return cause_; }

  friend bool operator==(const S3ErrorKind& a, const S3ErrorKind& b) {
    return a.tag_ == b.tag_ && a.text_ == b.text_ && a.field_ == b.field_;
  }

 private:
  S3ErrorKind(Tag tag, std::string text, std::string_view field) : tag_(tag), text_(std::move(text)), field_(field) {}
  Tag tag_;
  std::string text_;
  std::string_view field_;
  std::optional<core::Error> cause_;
};

// The kind of a service error code (absent when the failure had no response);
// `description` is the client's one-line text, kept for Other.
S3ErrorKind classify_s3_error_code(std::optional<std::string_view> code, std::string description);

}  // namespace didiz::storage::blob::s3
