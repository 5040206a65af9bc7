#include "archive/error.hpp"

#include <fmt/format.h>

namespace didiz::archive {

ArchiveError ArchiveError::unsupported() { return ArchiveError(Kind::kUnsupported); }
ArchiveError ArchiveError::unsupported_nested_archive(std::string_view path) {
  return ArchiveError(Kind::kUnsupportedNestedArchive, std::string(path));
}
ArchiveError ArchiveError::member_not_found() { return ArchiveError(Kind::kMemberNotFound); }
ArchiveError ArchiveError::invalid_range(std::uint64_t offset, std::uint64_t size) {
  return ArchiveError(Kind::kInvalidRange, {}, offset, size);
}
ArchiveError ArchiveError::inspection_limit_exceeded(std::uint64_t limit) {
  return ArchiveError(Kind::kInspectionLimitExceeded, {}, limit);
}
ArchiveError ArchiveError::truncated_member(std::uint64_t expected, std::uint64_t actual) {
  return ArchiveError(Kind::kTruncatedMember, {}, expected, actual);
}
ArchiveError ArchiveError::unsafe_member(std::string_view path) {
  return ArchiveError(Kind::kUnsafeMember, std::string(path));
}
ArchiveError ArchiveError::nesting_too_deep(std::uint64_t depth, std::uint64_t limit) {
  return ArchiveError(Kind::kNestingTooDeep, {}, depth, limit);
}
ArchiveError ArchiveError::nested_archive_too_large(std::string_view member, std::uint64_t size,
                                                   std::uint64_t limit) {
  return ArchiveError(Kind::kNestedArchiveTooLarge, std::string(member), size, limit);
}
ArchiveError ArchiveError::too_many_entries(std::uint64_t count) {
  return ArchiveError(Kind::kTooManyEntries, {}, count);
}
ArchiveError ArchiveError::binary_member(std::string_view path) {
  return ArchiveError(Kind::kBinaryMember, std::string(path));
}
ArchiveError ArchiveError::invalid(std::string message) { return ArchiveError(Kind::kInvalid, std::move(message)); }
ArchiveError ArchiveError::read(std::string message) { return ArchiveError(Kind::kRead, std::move(message)); }

std::string ArchiveError::message() const {
  switch (kind_) {
    case Kind::kUnsupported: return "unsupported archive type";
    case Kind::kUnsupportedNestedArchive:
      return fmt::format("nested archive member {} is not a supported archive", text_);
    case Kind::kMemberNotFound: return "archive member not found";
    case Kind::kInvalidRange: return fmt::format("archive member offset {} is beyond member size {}", a_, b_);
    case Kind::kInspectionLimitExceeded:
      return fmt::format("archive inspection exceeds the decompressed byte limit of {}", a_);
    case Kind::kTruncatedMember:
      return fmt::format("archive member ended after {} bytes but declares {} bytes", b_, a_);
    case Kind::kUnsafeMember: return fmt::format("archive member path {} is not a safe relative path", text_);
    case Kind::kNestingTooDeep:
      return fmt::format("archive nesting depth {} exceeds the configured limit of {}", a_, b_);
    case Kind::kNestedArchiveTooLarge:
      return fmt::format("nested archive member {} is {} bytes, above the configured limit of {} bytes", text_, a_,
                         b_);
    case Kind::kTooManyEntries:
      return fmt::format("archive listing exceeds the configured limit of {} file entries", a_);
    case Kind::kBinaryMember:
      return fmt::format("archive member {} is not a text member and cannot be previewed inline", text_);
    case Kind::kInvalid: return text_;
    case Kind::kRead: return "archive read failed: " + text_;
  }
  return {};
}

std::string_view ArchiveError::kind_name() const {
  switch (kind_) {
    case Kind::kUnsupported: return "unsupported";
    case Kind::kUnsupportedNestedArchive: return "unsupported_nested_archive";
    case Kind::kMemberNotFound: return "member_not_found";
    case Kind::kInvalidRange: return "invalid_range";
    case Kind::kInspectionLimitExceeded: return "inspection_limit_exceeded";
    case Kind::kTruncatedMember: return "truncated_member";
    case Kind::kUnsafeMember: return "unsafe_member";
    case Kind::kNestingTooDeep: return "nesting_too_deep";
    case Kind::kNestedArchiveTooLarge: return "nested_archive_too_large";
    case Kind::kTooManyEntries: return "too_many_entries";
    case Kind::kBinaryMember: return "binary_member";
    case Kind::kInvalid: return "invalid";
    case Kind::kRead: return "read";
  }
  return {};
}

core::Error ArchiveError::to_error() const { return core::Error(message(), "archive." + std::string(kind_name())); }

}  // namespace didiz::archive
