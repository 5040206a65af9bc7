#include "ecosystem/pypi/store/metadata_repair.hpp"

#include <string>
#include <vector>

#include "core/try.hpp"
#include "ecosystem/pypi/cache/page_rows.hpp"
#include "ecosystem/pypi/store/pypi_commit.hpp"
#include "ecosystem/pypi/store/repair_rows.hpp"
#include "ecosystem/pypi/store/row_key.hpp"
#include "ecosystem/pypi/store/summary_rows.hpp"
#include "ecosystem/pypi/store/summary_verify.hpp"
#include "storage/meta/tables.hpp"

namespace didiz::pypi {

using storage::meta::DriverTransaction;
using storage::meta::MetaStatus;
using storage::meta::MetaStore;
namespace tables = storage::meta::tables;

namespace {

constexpr std::string_view kWriteFailed = "failed to write the metadata repair report";

std::string summary_line(std::string_view family, std::string_view key, std::string_view message) {
  std::string line = "metadata\tpypi\t";
  line.append(family).append("\t").append(key).append("\trebuild\t").append(message).append("\n");
  return line;
}

std::string finding_line(const RepairFinding& f) {
  std::string line = "metadata\tpypi\t";
  line.append(f.kind).append("\t").append(f.key_text).append("\t").append(f.action).append("\t");
  line.append(f.message).append("\n");
  return line;
}

PypiStoreResult<void> write(std::ostream& out, std::string_view text) {
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  if (!out) return std::unexpected(PypiStoreError{std::string(kWriteFailed)});
  return {};
}

RepairTotals totals_of(std::uint64_t summary_changes, const std::vector<RepairFinding>& findings) {
  RepairTotals totals{summary_changes, 0};
  for (const auto& f : findings) {
    if (f.repair.kind == RowRepair::Kind::kReportOnly) {
      ++totals.report_only;
    } else {
      ++totals.planned;
    }
  }
  return totals;
}

// Appends every row of the repair families; `scan` answers the rows under a
// prefix in key order.
template <class Scan>
MetaStatus fill_inventory(RepairInventory& inventory, Scan&& scan) {
  for (std::size_t i = 0; i < kRepairFamilies.size(); ++i) {
    DIDIZ_TRY_VOID(scan(pypi_kind_prefix(kRepairFamilies[i]), inventory.families[i]));
  }
  return {};
}

MetaStatus carry_out(DriverTransaction& txn, const RepairFinding& finding) {
  const RowRepair& r = finding.repair;
  switch (r.kind) {
    case RowRepair::Kind::kDeleteRow:
      DIDIZ_TRY_VOID(txn.remove_local(r.key));
      break;
    case RowRepair::Kind::kRemoveCachedPage:
      DIDIZ_TRY_VOID(txn.remove_local(r.key));
      DIDIZ_TRY_VOID(txn.remove_local(freshness_overlay_key(std::string_view(r.key).substr(kPypiKindPrefixSize))));
      break;
    case RowRepair::Kind::kRemoveCachedProject:
      DIDIZ_TRY_VOID(delete_project_row(txn, true, r.index, r.project));
      break;
    case RowRepair::Kind::kReportOnly:
      break;
  }
  return {};
}

}  // namespace

PypiStoreResult<RepairTotals> plan_metadata_repairs(const MetaStore& store,
                                                    std::span<const config::resolve::ResolvedIndex> indexes,
                                                    std::ostream& out) {
  const std::vector<SummaryIndex> owners = collect_summary_owners(indexes);
  const std::vector<SummaryFinding> summaries = DIDIZ_TRY(report_summary_issues(store, owners));
  RepairInventory inventory;
  {
    auto txn = DIDIZ_TRY(store.begin_read());
    auto table = DIDIZ_TRY(txn.open_table(tables::kDriverKv));
    if (table) {
      DIDIZ_TRY_VOID(fill_inventory(inventory, [&](const std::string& prefix, std::vector<RepairRow>& rows) {
        return table->scan_prefix(prefix, [&](std::string_view key, std::string_view value) {
          rows.push_back({std::string(key), std::string(value)});
          return true;
        });
      }));
    }
  }
  const std::vector<RepairFinding> findings = plan_row_repairs(inventory, indexes);
  for (const auto& s : summaries) DIDIZ_TRY_VOID(write(out, summary_line(s.family, s.key_text, s.message)));
  for (const auto& f : findings) DIDIZ_TRY_VOID(write(out, finding_line(f)));
  return totals_of(summaries.size(), findings);
}

PypiStoreResult<RepairTotals> apply_metadata_repairs(const MetaStore& store,
                                                     std::span<const config::resolve::ResolvedIndex> indexes,
                                                     std::ostream& out) {
  const std::vector<SummaryIndex> owners = collect_summary_owners(indexes);
  std::vector<RowIssue> corrections;
  {
    auto txn = DIDIZ_TRY(store.begin_read());
    auto table = DIDIZ_TRY(txn.open_table(tables::kDriverKv));
    if (table) corrections = DIDIZ_TRY(verify_index_summaries(*table, owners));
  }
  if (!corrections.empty()) {
    DIDIZ_TRY_VOID(commit_pypi_rows(store, true, "repair-summaries", [&](DriverTransaction& txn) -> MetaStatus {
      for (const auto& c : corrections) {
        if (c.replacement) {
          DIDIZ_TRY_VOID(put_row(txn, c.unrecorded, c.key, *c.replacement));
        } else {
          DIDIZ_TRY_VOID(remove_row(txn, c.unrecorded, c.key));
        }
      }
      return {};
    }));
  }

  std::vector<RepairFinding> findings;
  DIDIZ_TRY_VOID(commit_pypi_rows(store, true, "repair-rows", [&](DriverTransaction& txn) -> MetaStatus {
    RepairInventory inventory;
    DIDIZ_TRY_VOID(fill_inventory(inventory, [&](const std::string& prefix, std::vector<RepairRow>& rows) -> MetaStatus {
      for (auto& [key, value] : DIDIZ_TRY(txn.scan_prefix(prefix))) rows.push_back({std::move(key), std::move(value)});
      return {};
    }));
    findings = plan_row_repairs(inventory, indexes);
    for (const auto& f : findings) DIDIZ_TRY_VOID(carry_out(txn, f));
    return {};
  }));

  std::string report;
  for (const auto& c : corrections) report += summary_line(c.family, c.key_text, c.message);
  for (const auto& f : findings) report += finding_line(f);
  DIDIZ_TRY_VOID(write(out, report));
  return totals_of(corrections.size(), findings);
}

}  // namespace didiz::pypi
