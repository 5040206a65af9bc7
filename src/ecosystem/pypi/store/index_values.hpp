#pragma once
// The line-oriented values of the Python index's rows: file-URL records (f),
// publication records (n), summary counts (k), project counters (l), and the
// time component that orders summary order rows (w) newest first.
//
// Readers take the row key and the value bytes and fail with the store's
// driver-record errors naming the key: not UTF-8, a missing line ("is missing
// field source"), or a number that does not read ("has invalid integer field
// size"). Writers cannot fail.
//
// Pure functions; safe from any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "storage/meta/error.hpp"

namespace didiz::pypi {

// Value of an f row: url, source (the index that served the listing), the
// size in bytes and the upstream the listing came through.
struct FileUrlRecord {
  std::string url;
  std::string source;
  std::optional<std::uint64_t> size;
  std::optional<std::string> upstream;
  friend bool operator==(const FileUrlRecord&, const FileUrlRecord&) = default;
};
// Two lines (url, source) without size and upstream, three with a size only,
// four with an upstream (the third then empty without a size). No final line
// feed.
std::string encode_file_url_record(std::string_view url, std::string_view source, std::optional<std::uint64_t> size,
                                   std::optional<std::string_view> upstream);
// Lines 1 and 2 are required; an empty or missing third line is no size (an
// optional leading "+" is accepted); the fourth is everything after the third
// line feed, none when empty.
storage::meta::MetaResult<FileUrlRecord> decode_file_url_record(std::string_view key, std::string_view value);

// Value of an n row: the PEP 658 metadata publication of one file.
struct PublicationRecord {
  std::string upstream;
  std::string metadata_sha256;
  std::string source;
  friend bool operator==(const PublicationRecord&, const PublicationRecord&) = default;
};
// Four lines (upstream, metadata sha256, source, origin or empty); the empty
// value when the file names no upstream.
std::string encode_publication_record(std::optional<std::string_view> upstream, std::string_view metadata_sha256,
                                      std::string_view source, std::optional<std::string_view> origin);
// None for the empty value; a missing line names its field.
storage::meta::MetaResult<std::optional<PublicationRecord>> decode_publication_record(std::string_view key,
                                                                                      std::string_view value);

// Value of a k row: the index's project rows and upload rows.
struct SummaryCounts {
  std::uint64_t projects = 0;
  std::uint64_t uploads = 0;
  friend bool operator==(const SummaryCounts&, const SummaryCounts&) = default;
  // "{projects} projects and {uploads} uploads"
  std::string display() const;
};
std::string encode_summary_count(const SummaryCounts& counts);
// Split at the first line feed: "projects" before, "uploads" after, each an
// unsigned decimal with an optional "+". A missing line feed names "uploads".
storage::meta::MetaResult<SummaryCounts> decode_summary_count(std::string_view key, std::string_view value);

// Value of an l row: the project's live upload rows and all it ever had.
struct ProjectCounters {
  std::int64_t serving = 0;
  std::int64_t total = 0;
  friend bool operator==(const ProjectCounters&, const ProjectCounters&) = default;
};
std::string encode_project_counters(const ProjectCounters& counters);
// Split at the first line feed; signed decimals with an optional sign.
storage::meta::MetaResult<ProjectCounters> decode_project_counters(std::string_view key, std::string_view value);

// The 21-character order component of a summary order key: "0" and the
// 20-digit (unix seconds XOR 2^63-1) for an RFC 3339 time, so newer sorts
// first; "1" and twenty zeros without a readable time.
std::string summary_order_time_component(std::optional<std::string_view> written_at);

}  // namespace didiz::pypi
