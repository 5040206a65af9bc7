#pragma once
// Verification of the index summaries: recomputes, from the project and
// upload rows of the covered indexes, what each summary count row (k) and
// summary order row (w) should hold, and reports every difference as a
// RowIssue that says how to repair the row (remove it, or write the given
// bytes, journaled or not).
//
// Covered indexes are the configured Python indexes that are upstream-backed
// (cached) or hosted; virtual ones keep no summaries. A project or upload row
// belongs to the longest covered name that prefixes it followed by "/";
// summary rows belong to the name they carry exactly. Rows no covered index
// owns are reported for removal, without a journal record.
//
// Reads only. Blocking; async callers use the blocking pool.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "config/resolve/resolved_config.hpp"
#include "ecosystem/pypi/store/catalog.hpp"
#include "storage/meta/engine.hpp"
#include "storage/meta/error.hpp"
#include "storage/meta/store.hpp"

namespace didiz::pypi {

struct SummaryIndex {
  std::string name;
  bool cached = false;  // upstream-backed; hosted when false
  friend bool operator==(const SummaryIndex&, const SummaryIndex&) = default;
};

// The Python indexes among `indexes` that keep summaries, in configuration
// order.
std::vector<SummaryIndex> collect_summary_owners(std::span<const config::resolve::ResolvedIndex> indexes);

// One summary row that differs from what the rows it summarises say.
struct RowIssue {
  std::string key_text;  // the full row key (NUL bytes included)
  std::string message;
  std::string family;    // "summary-count" or "summary-order"
  std::string key;
  std::optional<std::string> replacement;  // none: remove the row
  bool unrecorded = false;                 // write without a journal record
  friend bool operator==(const RowIssue&, const RowIssue&) = default;
};

// What the report-only callers show of an issue.
struct SummaryFinding {
  std::string key_text;
  std::string message;
  std::string family;
  friend bool operator==(const SummaryFinding&, const SummaryFinding&) = default;
};

// An expected order row: its record and the upload it comes from
// ("index/project/file part").
struct ExpectedOrderRow {
  RecentRecord record;
  std::string upload;
};

// The order-row pass: the expected rows by owner index and full key, the
// repair mode of each owner's issues, and the expected keys not met yet (keys
// leave it as the pass meets them).
struct SummaryOrderCheck {
  const std::map<std::string, std::map<std::string, ExpectedOrderRow>, std::less<>>* expected = nullptr;
  const std::unordered_map<std::string, bool>* unrecorded = nullptr;
  std::set<std::string>* unseen = nullptr;
  std::vector<RowIssue>* issues = nullptr;
};

// Walks every stored order row and appends an issue for each that has no
// owner, no upload, or a value other than the expected record (which becomes
// its replacement). Fails only with the table's storage error.
storage::meta::MetaStatus check_summary_order_rows(const storage::meta::Table& driver_kv,
                                                   const SummaryOrderCheck& check);

// Count rows (key order), absent count rows, order rows (key order), then
// missing order rows (index name order, then key order).
storage::meta::MetaResult<std::vector<RowIssue>> verify_index_summaries(const storage::meta::Table& driver_kv,
                                                                        std::span<const SummaryIndex> indexes);

// verify_index_summaries in its own read snapshot, reduced to what reports show.
storage::meta::MetaResult<std::vector<SummaryFinding>> report_summary_issues(const storage::meta::MetaStore& store,
                                                                             std::span<const SummaryIndex> indexes);

}  // namespace didiz::pypi
