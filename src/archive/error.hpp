#pragma once
// ArchiveError: the one error of archive listing and reading, and of the
// distribution checks built on them. Each value owns copies of its texts, so it
// outlives the request and the archive it came from; message() is the text
// operators and clients see.
//
// Thread-safety: immutable values.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace didiz::archive {

class ArchiveError {
 public:
  enum class Kind : std::uint8_t {
    kUnsupported,
    kUnsupportedNestedArchive,
    kMemberNotFound,
    kInvalidRange,
    kInspectionLimitExceeded,
    kTruncatedMember,
    kUnsafeMember,
    kNestingTooDeep,
    kNestedArchiveTooLarge,
    kTooManyEntries,
    kBinaryMember,
    kInvalid,
    kRead,
  };

  static ArchiveError unsupported();
  static ArchiveError unsupported_nested_archive(std::string_view path);
  static ArchiveError member_not_found();
  static ArchiveError invalid_range(std::uint64_t offset, std::uint64_t size);
  static ArchiveError inspection_limit_exceeded(std::uint64_t limit);
  static ArchiveError truncated_member(std::uint64_t expected, std::uint64_t actual);
  // `path` exactly as received.
  static ArchiveError unsafe_member(std::string_view path);
  static ArchiveError nesting_too_deep(std::uint64_t depth, std::uint64_t limit);
  static ArchiveError nested_archive_too_large(std::string_view member, std::uint64_t size, std::uint64_t limit);
  static ArchiveError too_many_entries(std::uint64_t count);
  static ArchiveError binary_member(std::string_view path);
  // A finding of a validator built on the walkers; shown as the message alone.
  static ArchiveError invalid(std::string message);
  // A failure of a file, the gzip decoder or the tar and zip readers; shown
  // behind "archive read failed: ".
  static ArchiveError read(std::string message);

  Kind kind() const { return kind_; }
  // The path or message text the variant carries (empty for the others).
  const std::string& text() const { return text_; }
  // The variant's numbers in the order of its fields (offset and size,
  // expected and actual, depth and limit, size and limit of a nested
  // archive...); 0 where it has fewer.
  std::uint64_t first() const { return a_; }
  std::uint64_t second() const { return b_; }

  std::string message() const;
  // A stable snake_case name of the variant ("read", "unsafe_member"...).
  std::string_view kind_name() const;
  // The error as it crosses the component boundary: message() with the kind
  // "archive.<kind_name()>".
  core::Error to_error() const;

  friend bool operator==(const ArchiveError&, const ArchiveError&) = default;

 private:
  ArchiveError(Kind kind, std::string text = {}, std::uint64_t a = 0, std::uint64_t b = 0)
      : kind_(kind), text_(std::move(text)), a_(a), b_(b) {}

  Kind kind_;
  std::string text_;
  std::uint64_t a_;
  std::uint64_t b_;
};

template <class T>
using ArchiveResult = std::expected<T, ArchiveError>;

}  // namespace didiz::archive
