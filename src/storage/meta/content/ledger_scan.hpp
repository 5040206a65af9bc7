#pragma once
// The selection half of the write ledger's bounded reap steps: walks a table
// from its first key, decodes every row it passes and copies out at most
// `limit` rows that `select` accepts, so the caller changes them after the
// scan (the scan never sees its own writes). A row that does not decode fails
// the whole selection: a reap never skips a corrupt row silently.
//
// Thread-safety: runs inside the caller's transaction.

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/try.hpp"
#include "storage/meta/engine.hpp"
#include "storage/meta/error.hpp"

namespace didiz::storage::meta::content {

template <class Record, class Select>
MetaResult<std::vector<std::pair<std::string, Record>>> select_ledger_rows(const Table& table, std::size_t limit,
                                                                          Select&& select) {
  std::vector<std::pair<std::string, Record>> rows;
  if (limit == 0) return rows;
  std::optional<MetaError> failure;
  DIDIZ_TRY_VOID(table.range(std::nullopt, std::nullopt, false, [&](std::string_view k, std::string_view v) {
    auto record = Record::from_json(v);
    if (!record) {
      failure = record.error();
      return false;
    }
    if (select(*record)) rows.emplace_back(std::string(k), std::move(*record));
    return rows.size() < limit;
  }));
  if (failure) return std::unexpected(*failure);
  return rows;
}

}  // namespace didiz::storage::meta::content
