#pragma once
// How many rows the Python index keeps in nine of its row families, for the
// cache size reports (cached pages are listed one by one elsewhere), and the
// counters of the upload and summary families.
//
// Each family (and the summary pair) is counted in its own read transaction,
// so the counts are not one snapshot. Values are checked to be UTF-8 where the
// family stores text; upload and summary values are not looked at.
//
// Blocking; async callers use the blocking pool.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ecosystem/pypi/store/store_error.hpp"
#include "index/ecosystem_plugins.hpp"
#include "storage/meta/store.hpp"

namespace didiz::pypi {

using index::FamilyRowCount;

// Exactly nine, in this order: file_url_records (only keys whose rest splits
// into index, project and a non-empty remainder), metadata_records,
// publication_records, project_records, upload_records, override_records,
// provenance_records, summary_count_records, summary_order_records. A text
// value that is not UTF-8 fails the whole count with its driver-record error.
PypiStoreResult<std::vector<FamilyRowCount>> count_family_rows(const storage::meta::MetaStore& store);

// Adds the rows of family `kind` whose values are UTF-8; the first that is not
// ends the walk with its error.
storage::meta::MetaStatus count_text_rows(const storage::meta::MetaStore& store, char kind, std::uint64_t& counter);
// Adds every upload row, values unread.
storage::meta::MetaStatus count_upload_rows(const storage::meta::MetaStore& store, std::uint64_t& counter);
// (summary count rows, summary order rows), in one read transaction.
storage::meta::MetaResult<std::pair<std::uint64_t, std::uint64_t>> count_summary_rows(
    const storage::meta::MetaStore& store);

}  // namespace didiz::pypi
