#include "ecosystem/pypi/cache/page_rows.hpp"

#include "core/try.hpp"
#include "ecosystem/pypi/store/row_key.hpp"

namespace didiz::pypi {

using storage::meta::MetaError;

std::string cached_page_key(std::string_view name) { return pypi_row_key(kCachedPageRowKind, {name}); }
std::string freshness_overlay_key(std::string_view name) { return pypi_row_key(kFreshnessOverlayRowKind, {name}); }

storage::meta::MetaStatus store_cached_page(storage::meta::DriverTransaction& txn, std::string_view name,
                                            const CachedIndex& page) {
  DIDIZ_TRY_VOID(txn.put_local(cached_page_key(name), page.encode()));
  DIDIZ_TRY_VOID(txn.remove(freshness_overlay_key(name)));
  return {};
}

storage::meta::MetaStatus store_freshness_overlay(storage::meta::DriverTransaction& txn, std::string_view name,
                                                  const FreshnessOverlay& overlay) {
  return txn.put_local(freshness_overlay_key(name), encode_freshness_overlay(overlay));
}

storage::meta::MetaResult<CachedIndex> decode_cached_page_rows(std::string_view page_key, std::string_view page_value,
                                                               std::string_view overlay_key,
                                                               const std::optional<std::string>& overlay_value) {
  auto page = CachedIndex::decode(page_value);
  if (!page) return std::unexpected(MetaError::driver_record_malformed(page_key, page.error().display()));
  if (overlay_value) {
    auto overlay = decode_freshness_overlay(*overlay_value);
    if (!overlay) return std::unexpected(MetaError::driver_record_malformed(overlay_key, overlay.error().display()));
    apply_freshness_overlay(page->header, *overlay);
  }
  return std::move(*page);
}

storage::meta::MetaResult<std::optional<CachedIndex>> load_cached_page(storage::meta::DriverTransaction& txn,
                                                                       std::string_view name) {
  const std::string key = cached_page_key(name);
  auto value = DIDIZ_TRY(txn.get(key));
  if (!value) return std::optional<CachedIndex>();
  const std::string overlay_key = freshness_overlay_key(name);
  auto overlay_value = DIDIZ_TRY(txn.get(overlay_key));
  auto page = DIDIZ_TRY(decode_cached_page_rows(key, *value, overlay_key, overlay_value));
  return std::optional<CachedIndex>(std::move(page));
}

}  // namespace didiz::pypi
