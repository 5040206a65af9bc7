#pragma once
// BlobError: the one error value of the blob store, on either backend.
//
// A detail says what went wrong (a missing blob, a digest or size mismatch, a
// range beyond the blob, a refused operation, or an I/O failure carrying the
// operating system's error) and an optional context says where: the backend
// ("filesystem" or "s3"), the operation the caller invoked and the digest it
// concerned. Inner steps build bare details; the operation a caller invoked
// attaches the context once, at its own boundary, so a printed error names the
// call that failed and not some inner step.
//
// Display: "<backend> blob backend <operation>[ for <digest>]: <detail>", or the
// detail alone without a context. An Io detail prints "I/O error" only; the
// operating system's text is its cause (to_error() makes it the next link).
//
// Thread-safety: plain value; holds no lock and no handle.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "core/error.hpp"
#include "storage/blob/io_error.hpp"

namespace didiz::storage::blob {

inline constexpr std::string_view kFilesystemBackend = "filesystem";
inline constexpr std::string_view kS3Backend = "s3";

enum class BlobOperation : std::uint8_t { Health, Open, Head, Write, Commit, Delete, Verify, List, Materialize };

// "health", "open", ... as operators read them.
std::string_view operation_text(BlobOperation op);
// The variant name ("Health", "Open", ...).
std::string_view operation_name(BlobOperation op);

struct BlobErrorContext {
  std::string_view backend;  // kFilesystemBackend or kS3Backend
  BlobOperation operation = BlobOperation::Health;
  std::optional<std::string> digest;

  std::string to_string() const;
};

namespace detail {
struct Io {
  IoError error;
};
struct NotFound {
  std::string digest;
};
struct DigestMismatch {
  std::string expected;
  std::string actual;
};
struct SizeMismatch {
  std::uint64_t expected = 0;
  std::uint64_t actual = 0;
};
struct InvalidRange {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::uint64_t bytes = 0;
};
struct LimitExceeded {
  std::uint64_t limit = 0;
  std::uint64_t actual = 0;
};
struct Unsupported {
  std::string_view text;  // a fixed text naming the refused operation
};
struct InvalidCursor {};
}  // namespace detail

using BlobErrorDetail =
    std::variant<detail::Io, detail::NotFound, detail::DigestMismatch, detail::SizeMismatch, detail::InvalidRange,
                 detail::LimitExceeded, detail::Unsupported, detail::InvalidCursor>;

// The Unsupported texts.
inline constexpr std::string_view kBlockingAccessOnS3 = "blocking blob access on the s3 backend";
inline constexpr std::string_view kBlockingCommitOnS3 = "blocking commit on the s3 backend";

class BlobError {
 public:
  explicit BlobError(BlobErrorDetail detail) : detail_(std::move(detail)) {}

  static BlobError io(IoError error) { return BlobError(detail::Io{std::move(error)}); }
  static BlobError not_found(std::string_view digest) { return BlobError(detail::NotFound{std::string(digest)}); }
  // A missing file becomes NotFound naming the digest (the I/O error is dropped);
  // anything else is Io carrying it.
  static BlobError from_io_error(IoError error, std::string_view digest);
  static BlobError digest_mismatch(std::string_view expected, std::string_view actual);
  static BlobError invalid_range(std::uint64_t start, std::uint64_t end, std::uint64_t bytes) {
    return BlobError(detail::InvalidRange{start, end, bytes});
  }
  static BlobError limit_exceeded(std::uint64_t limit, std::uint64_t actual) {
    return BlobError(detail::LimitExceeded{limit, actual});
  }
  static BlobError unsupported(std::string_view fixed_text) { return BlobError(detail::Unsupported{fixed_text}); }

  // The error with exactly this context; an earlier one is replaced, not nested.
  BlobError with_context(std::string_view backend, BlobOperation op,
                         std::optional<std::string_view> digest = std::nullopt) &&;

  const std::optional<BlobErrorContext>& context() const { return context_; }
  const BlobErrorDetail& detail() const { return detail_; }
  template <class D>
  bool is() const {
    return std::holds_alternative<D>(detail_);
  }
  // The carried I/O error of an Io detail, else nullptr.
  const IoError* cause() const;

  std::string detail_text() const;
  std::string to_string() const;
  // The record form: BlobError { context: ..., detail: ... }.
  std::string debug_string() const;
  // Kind "blob.<detail>" ("blob.not_found"...), the display text, and for Io the
  // I/O error as cause.
  core::Error to_error() const;
  std::string_view kind_name() const;

 private:
  std::optional<BlobErrorContext> context_;
  BlobErrorDetail detail_;
};

template <class T>
using BlobResult = std::expected<T, BlobError>;
using BlobStatus = std::expected<void, BlobError>;

// Shorthand for a failed result.
inline std::unexpected<BlobError> blob_fail(BlobError e) { return std::unexpected(std::move(e)); }

// The one way a file-layer failure leaves the blob store: an I/O failure met
// inside a blob operation propagates (DIDIZ_TRY) as the Io detail carrying it.
// Callers that tell a missing blob apart use BlobError::from_io_error instead.
inline BlobError didiz_convert_error(IoError&& e, std::type_identity<BlobError>) { return BlobError::io(std::move(e)); }
// A failed call made through core::env (a report sink's write, say) as the Io
// detail carrying the system's text and path.
inline BlobError didiz_convert_error(core::env::SysError&& e, std::type_identity<BlobError>) {
  return BlobError::io(didiz_convert_error(std::move(e), std::type_identity<IoError>{}));
}

}  // namespace didiz::storage::blob
