#include "ecosystem/pypi/store/release_imports_init.hpp"

#include <optional>
#include <string>
#include <vector>

#include "core/invariant.hpp"
#include "core/quote.hpp"
#include "core/text/utf8.hpp"
#include "core/try.hpp"
#include "ecosystem/pypi/store/release_imports.hpp"
#include "ecosystem/pypi/store/row_key.hpp"
#include "storage/meta/records/driver_commit.hpp"

namespace didiz::pypi {

using storage::meta::DriverJournal;
using storage::meta::DriverTransaction;
using storage::meta::MetaError;
using storage::meta::MetaResult;

namespace {

MetaError corrupt_cursor(std::string_view marker, std::string_view what) {
  return MetaError::driver_precondition("corrupt release import initialization " + core::debug_quote(marker) + ": " +
                                        std::string(what));
}

// One page inside the transaction: true when more rows remain.
MetaResult<bool> initialize_page(DriverTransaction& txn, std::string_view index, std::string_view project,
                                 const ReleaseImportInitProbe& probe) {
  const std::string marker = release_imports_marker_key(index, project);
  const std::string prefix = pypi_row_prefix(kUploadRowKind, {index, project});
  auto cursor = DIDIZ_TRY(txn.get(marker));
  if (cursor) {
    if (cursor->empty()) return false;
    if (!core::text::is_valid_utf8(*cursor)) return std::unexpected(corrupt_cursor(marker, "invalid utf-8 sequence"));
    // A cursor naming the prefix itself or another project would skip or
    // count rows that are not this project's.
    if (cursor->size() <= prefix.size() || !cursor->starts_with(prefix)) {
      return std::unexpected(corrupt_cursor(marker, "cursor is outside its upload prefix"));
    }
  }
  auto rows = DIDIZ_TRY(txn.scan_prefix_after(prefix, cursor, kReleaseImportInitPage + 1));
  const bool more = rows.size() > kReleaseImportInitPage;
  if (more) rows.resize(kReleaseImportInitPage);
  if (rows.empty() && !cursor) return false;

  for (const auto& [key, value] : rows) {
    if (probe) DIDIZ_TRY_VOID(probe(key));
    auto projection = DIDIZ_TRY(decode_import_projection(value));
    if (!projection) continue;  // trashed
    DIDIZ_TRY_VOID(add_release_import_file(txn, index, project, *projection));
  }
  if (more) {
    if (rows.empty()) core::invariant_failed("full initialization page");
    DIDIZ_TRY(txn.put(marker, rows.back().first));
  } else {
    DIDIZ_TRY(txn.put(marker, ""));
  }
  return more;
}

}  // namespace

MetaResult<bool> initialize_release_imports(const storage::meta::MetaStore& store, std::string_view index,
                                            std::string_view project, const ReleaseImportInitProbe& probe) {
  std::optional<MetaError> failure;
  bool more = false;
  auto ran = DIDIZ_TRY(storage::meta::DriverCommit::run(
      store, {}, [&](DriverTransaction& txn) -> std::optional<DriverJournal> {
        auto page = initialize_page(txn, index, project, probe);
        if (!page) {
          failure.emplace(std::move(page.error()));
          return std::nullopt;
        }
        more = *page;
        std::vector<std::string> records;
        if (txn.has_journaled_changes()) records.emplace_back("{}");
        return DriverJournal(std::move(records));
      }));
  if (!ran) return std::unexpected(std::move(*failure));
  return more;
}

}  // namespace didiz::pypi
