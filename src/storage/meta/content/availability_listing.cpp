#include "storage/meta/content/availability_listing.hpp"

#include "core/try.hpp"
#include "storage/meta/tables.hpp"

namespace didiz::storage::meta::content {

namespace {

// One page of `Row`s after the cursor, at most `limit` + 1 read; false from
// `make` (a row that does not decode) fails the page.
template <class Row, class Make>
std::expected<std::pair<std::vector<Row>, std::optional<std::string>>, ListingError> read_page(
    const MetaStore& store, const TableDef& def, const ListingQuery& query, Make&& make) {
  std::vector<Row> rows;
  std::optional<std::string> next;
  auto txn = store.begin_read();
  if (!txn) return std::unexpected(ListingError::PageFailed);
  auto table = txn->open_table(def);
  if (!table) return std::unexpected(ListingError::PageFailed);
  if (!*table) return std::pair{std::move(rows), std::move(next)};
  rows.reserve(query.limit + 1);
  std::vector<std::string> keys;
  bool undecodable = false;
  std::optional<Table::Bound> lower;
  if (query.cursor) lower = Table::Bound{*query.cursor, false};
  auto walked = (*table)->range(lower, std::nullopt, false, [&](std::string_view k, std::string_view v) {
    auto row = make(k, v);
    if (!row) {
      undecodable = true;
      return false;
    }
    rows.push_back(std::move(*row));
    keys.emplace_back(k);
    return rows.size() < query.limit + 1;
  });
  if (!walked || undecodable) return std::unexpected(ListingError::PageFailed);
  if (rows.size() > query.limit) {
    rows.pop_back();
    next = std::move(keys[query.limit - 1]);
  }
  return std::pair{std::move(rows), std::move(next)};
}

// Walks the whole table in a read transaction of its own, handing `count`
// every value; false from `count` (a value that does not decode) fails it.
template <class Count>
std::expected<void, ListingError> count_rows(const MetaStore& store, const TableDef& def, Count&& count) {
  auto txn = store.begin_read();
  if (!txn) return std::unexpected(ListingError::CountFailed);
  auto table = txn->open_table(def);
  if (!table) return std::unexpected(ListingError::CountFailed);
  if (!*table) return {};
  bool undecodable = false;
  auto walked = (*table)->range(std::nullopt, std::nullopt, false, [&](std::string_view, std::string_view v) {
    if (count(v)) return true;
    undecodable = true;
    return false;
  });
  if (!walked || undecodable) return std::unexpected(ListingError::CountFailed);
  return {};
}

bool limit_in_range(const ListingQuery& query) { return query.limit >= 1 && query.limit <= kMaxListingLimit; }

OperationOutcomeStatus status_at(const OperationOutcomeRecord& record, std::int64_t captured_at) {
  switch (record.state) {
    case OperationOutcomeState::Published: return OperationOutcomeStatus::Published;
    case OperationOutcomeState::Failed: return OperationOutcomeStatus::Failed;
    case OperationOutcomeState::Pending: break;
  }
  if (record.expiry_unix && captured_at >= *record.expiry_unix) return OperationOutcomeStatus::Expired;
  return OperationOutcomeStatus::Pending;
}

}  // namespace

std::string_view placement_listing_error_text(ListingError error) {
  return error == ListingError::LimitOutOfRange ? "placement limit out of range" : "placement query failed";
}

std::string_view operation_listing_error_text(ListingError error) {
  return error == ListingError::LimitOutOfRange ? "operation limit out of range" : "operation query failed";
}

std::expected<PlacementListing, ListingError> read_artifact_placement_rows(const MetaStore& store,
                                                                           const ListingQuery& query) {
  PlacementListing listing;
  if (query.with_rows) {
    if (!limit_in_range(query)) return std::unexpected(ListingError::LimitOutOfRange);
    auto page = DIDIZ_TRY(read_page<PlacementRow>(store, tables::kArtifactPlacement, query,
                                        [](std::string_view k, std::string_view v) -> std::optional<PlacementRow> {
                                          auto placement = ArtifactPlacement::deserialize(v);
                                          if (!placement) return std::nullopt;
                                          return PlacementRow{std::string(k), placement->availability,
                                                              placement->source};
                                        }));
    listing.rows = std::move(page.first);
    listing.next_cursor = std::move(page.second);
  }
  DIDIZ_TRY_VOID(count_rows(store, tables::kArtifactPlacement, [&](std::string_view v) {
    auto placement = ArtifactPlacement::deserialize(v);
    if (!placement) return false;
    switch (placement->availability) {
      case ArtifactAvailability::Local: ++listing.local; break;
      case ArtifactAvailability::RemoteOnly: ++listing.remote_only; break;
      case ArtifactAvailability::Unavailable: ++listing.unavailable; break;
    }
    return true;
  }));
  listing.total = listing.local + listing.remote_only + listing.unavailable;
  listing.captured_at = store.now();
  return listing;
}

std::expected<OperationListing, ListingError> read_operation_outcome_rows(const MetaStore& store,
                                                                          const ListingQuery& query) {
  OperationListing listing;
  listing.captured_at = store.now();
  const std::int64_t at = listing.captured_at;
  if (query.with_rows) {
    if (!limit_in_range(query)) return std::unexpected(ListingError::LimitOutOfRange);
    auto page = DIDIZ_TRY(read_page<OperationRow>(store, tables::kOperationOutcome, query,
                                        [at](std::string_view k, std::string_view v) -> std::optional<OperationRow> {
                                          auto record = OperationOutcomeRecord::from_json(v);
                                          if (!record) return std::nullopt;
                                          return OperationRow{std::string(k), status_at(*record, at),
                                                              record->expiry_unix, record->updated_at_unix};
                                        }));
    listing.rows = std::move(page.first);
    listing.next_cursor = std::move(page.second);
  }
  DIDIZ_TRY_VOID(count_rows(store, tables::kOperationOutcome, [&](std::string_view v) {
    auto record = OperationOutcomeRecord::from_json(v);
    if (!record) return false;
    switch (status_at(*record, at)) {
      case OperationOutcomeStatus::Pending: ++listing.pending; break;
      case OperationOutcomeStatus::Published: ++listing.published; break;
      case OperationOutcomeStatus::Failed: ++listing.failed; break;
      case OperationOutcomeStatus::Expired: ++listing.expired; break;
    }
    return true;
  }));
  listing.total = listing.pending + listing.published + listing.failed + listing.expired;
  return listing;
}

}  // namespace didiz::storage::meta::content
