#pragma once
// The rows of a cached page in the driver table: the page value ("pypi\0i\0"
// + name) and its freshness overlay ("pypi\0h\0" + the same name). How a
// page's name is formed belongs to the index tables.
//
// Cached pages are not journaled (they are the upstream's, refetched at will).
// Writing a page value removes its overlay in the same transaction, so an
// overlay never outlives the value it renews (that removal is journaled, so a
// replica's copy of an older overlay goes too); loading applies the overlay.
// A value or overlay that does not decode fails with the store's
// driver-record decode error naming the row, which callers tell apart from
// storage failures.
//
// Runs inside a driver transaction and blocks; async callers use the blocking
// pool.

#include <optional>
#include <string>
#include <string_view>

#include "ecosystem/pypi/cache/cached_page.hpp"
#include "storage/meta/error.hpp"
#include "storage/meta/records/driver_commit.hpp"

namespace didiz::pypi {

std::string cached_page_key(std::string_view name);
std::string freshness_overlay_key(std::string_view name);

storage::meta::MetaStatus store_cached_page(storage::meta::DriverTransaction& txn, std::string_view name,
                                            const CachedIndex& page);
// Renews the page's fetch time and lifetime after the upstream confirmed it.
storage::meta::MetaStatus store_freshness_overlay(storage::meta::DriverTransaction& txn, std::string_view name,
                                                  const FreshnessOverlay& overlay);
// The page value read under `page_key` with the overlay value (if any) read
// under `overlay_key` applied; the driver-record decode error naming the row
// that does not decode.
storage::meta::MetaResult<CachedIndex> decode_cached_page_rows(std::string_view page_key, std::string_view page_value,
                                                               std::string_view overlay_key,
                                                               const std::optional<std::string>& overlay_value);
// The page with its overlay applied, or none when no page is cached.
storage::meta::MetaResult<std::optional<CachedIndex>> load_cached_page(storage::meta::DriverTransaction& txn,
                                                                       std::string_view name);

}  // namespace didiz::pypi
