#include "ecosystem/pypi/store/summary_rows.hpp"

#include <limits>

#include "core/try.hpp"
#include "ecosystem/pypi/store/index_keys.hpp"
#include "ecosystem/pypi/store/index_values.hpp"

namespace didiz::pypi {

using storage::meta::DriverTransaction;
using storage::meta::MetaResult;
using storage::meta::MetaStatus;

MetaResult<bool> put_row(DriverTransaction& txn, bool unrecorded, std::string_view key, std::string_view value) {
  if (unrecorded) return txn.insert_local(key, value);
  return txn.put(key, value);
}

MetaResult<bool> remove_row(DriverTransaction& txn, bool unrecorded, std::string_view key) {
  if (unrecorded) return txn.remove_local(key);
  return txn.remove(key);
}

MetaStatus adjust_summary_counts(DriverTransaction& txn, bool unrecorded, std::string_view index,
                                 std::int64_t projects_delta, std::uint64_t uploads_delta) {
  const std::string key = summary_count_key(index);
  auto stored = DIDIZ_TRY(txn.get(key));
  SummaryCounts counts;
  if (stored) counts = DIDIZ_TRY(decode_summary_count(key, *stored));
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  if (projects_delta >= 0) {
    const auto up = static_cast<std::uint64_t>(projects_delta);
    counts.projects = counts.projects > kMax - up ? kMax : counts.projects + up;
  } else {
    // The magnitude of the most negative delta still fits the unsigned type.
    const std::uint64_t down = 0 - static_cast<std::uint64_t>(projects_delta);
    counts.projects = counts.projects < down ? 0 : counts.projects - down;
  }
  counts.uploads = counts.uploads > kMax - uploads_delta ? kMax : counts.uploads + uploads_delta;
  if (counts == SummaryCounts{}) {
    DIDIZ_TRY_VOID(remove_row(txn, unrecorded, key));
    return {};
  }
  DIDIZ_TRY_VOID(put_row(txn, unrecorded, key, encode_summary_count(counts)));
  return {};
}

MetaStatus put_project_row(DriverTransaction& txn, bool unrecorded, std::string_view index, std::string_view project,
                           std::string_view value) {
  const bool added = DIDIZ_TRY(put_row(txn, unrecorded, project_row_key(index, project), value));
  if (added) DIDIZ_TRY_VOID(adjust_summary_counts(txn, unrecorded, index, 1, 0));
  return {};
}

MetaResult<bool> delete_project_row(DriverTransaction& txn, bool unrecorded, std::string_view index,
                                    std::string_view project) {
  const bool removed = DIDIZ_TRY(remove_row(txn, unrecorded, project_row_key(index, project)));
  if (removed) DIDIZ_TRY_VOID(adjust_summary_counts(txn, unrecorded, index, -1, 0));
  return removed;
}

}  // namespace didiz::pypi
