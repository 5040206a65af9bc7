#include "ecosystem/pypi/store/family_counts.hpp"

#include <functional>
#include <optional>

#include "core/try.hpp"
#include "ecosystem/pypi/store/index_keys.hpp"
#include "storage/meta/driver_record_text.hpp"
#include "storage/meta/tables.hpp"

namespace didiz::pypi {

using storage::meta::MetaError;
using storage::meta::MetaResult;
using storage::meta::MetaStatus;
using storage::meta::MetaStore;
using storage::meta::Table;
namespace tables = storage::meta::tables;

namespace {

// Counts the rows of `kind` in `table` that `keep` accepts; a value that must
// be text and is not ends the count with its error.
MetaStatus count_rows(const Table& table, char kind, bool text_values,
                      const std::function<bool(std::string_view)>& keep, std::uint64_t& counter) {
  const std::string prefix = pypi_kind_prefix(kind);
  std::optional<MetaError> failure;
  DIDIZ_TRY_VOID(table.scan_prefix(prefix, [&](std::string_view key, std::string_view value) {
    if (keep && !keep(key.substr(prefix.size()))) return true;
    if (text_values) {
      auto text = storage::meta::decode_driver_record_text(key, value);
      if (!text) {
        failure = std::move(text.error());
        return false;
      }
    }
    ++counter;
    return true;
  }));
  if (failure) return std::unexpected(std::move(*failure));
  return {};
}

// Runs `fn` on driver_kv of a fresh read snapshot (nothing to count without
// the table).
MetaStatus with_table(const MetaStore& store, const std::function<MetaStatus(const Table&)>& fn) {
  auto txn = DIDIZ_TRY(store.begin_read());
  auto table = DIDIZ_TRY(txn.open_table(tables::kDriverKv));
  if (!table) return {};
  return fn(*table);
}

}  // namespace

MetaStatus count_text_rows(const MetaStore& store, char kind, std::uint64_t& counter) {
  return with_table(store, [&](const Table& t) { return count_rows(t, kind, true, nullptr, counter); });
}

MetaStatus count_upload_rows(const MetaStore& store, std::uint64_t& counter) {
  return with_table(store, [&](const Table& t) { return count_rows(t, kUploadRowKind, false, nullptr, counter); });
}

MetaResult<std::pair<std::uint64_t, std::uint64_t>> count_summary_rows(const MetaStore& store) {
  std::pair<std::uint64_t, std::uint64_t> counts{0, 0};
  DIDIZ_TRY_VOID(with_table(store, [&](const Table& t) -> MetaStatus {
    DIDIZ_TRY_VOID(count_rows(t, kSummaryCountRowKind, false, nullptr, counts.first));
    return count_rows(t, kSummaryOrderRowKind, false, nullptr, counts.second);
  }));
  return counts;
}

PypiStoreResult<std::vector<FamilyRowCount>> count_family_rows(const MetaStore& store) {
  std::uint64_t file_urls = 0, metadata = 0, publications = 0, projects = 0, uploads = 0, overrides = 0,
                provenance = 0;
  DIDIZ_TRY_VOID(
      with_table(store, [&](const Table& t) { return count_rows(t, kFileUrlRowKind, true, has_three_key_parts, file_urls); }));
  DIDIZ_TRY_VOID(with_table(store, [&](const Table& t) { return count_rows(t, kMetadataRowKind, true, nullptr, metadata); }));
  DIDIZ_TRY_VOID(
      with_table(store, [&](const Table& t) { return count_rows(t, kPublicationRowKind, true, nullptr, publications); }));
  DIDIZ_TRY_VOID(with_table(store, [&](const Table& t) { return count_rows(t, kProjectRowKind, true, nullptr, projects); }));
  DIDIZ_TRY_VOID(count_upload_rows(store, uploads));
  DIDIZ_TRY_VOID(count_text_rows(store, kOverrideRowKind, overrides));
  DIDIZ_TRY_VOID(count_text_rows(store, kProvenanceRowKind, provenance));
  const auto [counts, orders] = DIDIZ_TRY(count_summary_rows(store));
  return std::vector<FamilyRowCount>{
      {"file_url_records", file_urls},    {"metadata_records", metadata},  {"publication_records", publications},
      {"project_records", projects},      {"upload_records", uploads},     {"override_records", overrides},
      {"provenance_records", provenance}, {"summary_count_records", counts}, {"summary_order_records", orders},
  };
}

}  // namespace didiz::pypi
