#pragma once
// Byte ranges: the one parser of an HTTP `Range` header, which resolves it
// against the blob's size at the same time, and the check that a ranged S3
// answer carries exactly the bytes asked for.
//
// Ranges are half-open: `end` is one past the last byte. Only a single range is
// served; anything the parser does not accept is NotUnderstood and the caller
// serves the whole blob; a well-formed range outside the blob is Unsatisfiable
// (416 with "bytes */<size>").
//
// Thread-safety: pure functions; no allocation.

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "storage/blob/s3/error_kind.hpp"

namespace didiz::storage::blob {

struct ByteRangeRequest {
  enum class Kind : std::uint8_t { NotUnderstood, Satisfiable, Unsatisfiable };
  Kind kind = Kind::NotUnderstood;
  std::uint64_t start = 0;  // Satisfiable only
  std::uint64_t end = 0;

  static ByteRangeRequest not_understood() { return {}; }
  static ByteRangeRequest unsatisfiable() { return {Kind::Unsatisfiable, 0, 0}; }
  static ByteRangeRequest satisfiable(std::uint64_t start, std::uint64_t end) {
    return {Kind::Satisfiable, start, end};
  }
  bool is_satisfiable() const { return kind == Kind::Satisfiable; }
  friend bool operator==(const ByteRangeRequest&, const ByteRangeRequest&) = default;
};

ByteRangeRequest parse_byte_range_header(std::string_view value, std::uint64_t size);

struct RequestedRange {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
};

// The object's total size from a GetObject answer, or InvalidResponse naming
// "content length" or "content range".
std::expected<std::uint64_t, s3::S3ErrorKind> check_s3_response_length(std::optional<RequestedRange> requested,
                                                                       std::optional<std::string_view> content_range,
                                                                       std::optional<std::int64_t> content_length);

}  // namespace didiz::storage::blob
