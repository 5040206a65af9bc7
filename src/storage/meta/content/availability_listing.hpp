#pragma once
// The availability views' listings: the artifact placements and the operation
// outcomes, each as a summary counted by state, the time of the snapshot and,
// when asked for, one page of rows in key order with a continuation cursor.
//
// The page and the summary are read in two read transactions, one after the
// other (page first), so writers committing in between can make the counters
// disagree with what paging finds. A missing table reads as empty; any other
// store failure, an undecodable row anywhere in the table included, fails the
// whole listing without a partial answer, and the store's error is dropped.
// The cursor is the raw key of the previous page's last row; a key that has
// gone since simply continues after it.
//
// Thread-safety: read-only free functions over a MetaStore; they block on the
// store (run them on the blocking pool from asynchronous code).

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/meta/content/artifact_placement.hpp"
#include "storage/meta/content/operation_outcome.hpp"
#include "storage/meta/store.hpp"

namespace didiz::storage::meta::content {

inline constexpr std::size_t kMaxListingLimit = 100;

struct ListingQuery {
  std::optional<std::string> cursor;  // key of the previous page's last row
  std::size_t limit = 25;             // 1 to 100 when rows are asked for
  bool with_rows = true;              // false: the summary only (cursor and limit ignored)
};

enum class ListingError : std::uint8_t { LimitOutOfRange, CountFailed, PageFailed };

// The views' texts: "placement limit out of range" / "placement query failed",
// and the same with "operation".
std::string_view placement_listing_error_text(ListingError error);
std::string_view operation_listing_error_text(ListingError error);

struct PlacementRow {
  std::string digest;
  ArtifactAvailability availability = ArtifactAvailability::Local;
  ArtifactSource source = ArtifactSource::Unknown;
  bool operator==(const PlacementRow&) const = default;
};

struct PlacementListing {
  std::optional<std::vector<PlacementRow>> rows;  // present exactly when asked for
  std::optional<std::string> next_cursor;         // only when more rows follow
  std::int64_t captured_at = 0;                   // read after the summary
  std::uint64_t local = 0;
  std::uint64_t remote_only = 0;
  std::uint64_t unavailable = 0;
  std::uint64_t total = 0;
};

struct OperationRow {
  std::string operation;  // the stored key
  OperationOutcomeStatus status = OperationOutcomeStatus::Pending;
  std::optional<std::int64_t> expires_at;
  std::int64_t updated_at = 0;
  bool operator==(const OperationRow&) const = default;
};

struct OperationListing {
  std::optional<std::vector<OperationRow>> rows;
  std::optional<std::string> next_cursor;
  std::int64_t captured_at = 0;  // read first; the reference time for "expired"
  std::uint64_t pending = 0;     // pending and not expired
  std::uint64_t published = 0;
  std::uint64_t failed = 0;
  std::uint64_t expired = 0;     // pending with an expiry at or before captured_at
  std::uint64_t total = 0;
};

std::expected<PlacementListing, ListingError> read_artifact_placement_rows(const MetaStore& store,
                                                                           const ListingQuery& query);
std::expected<OperationListing, ListingError> read_operation_outcome_rows(const MetaStore& store,
                                                                          const ListingQuery& query);

}  // namespace didiz::storage::meta::content
