#pragma once
// The status page's figures of each Python index: its project and upload
// counts (the summary count row) and its most recent writes (the first summary
// order rows, newest first).
//
// One read transaction per call. The provider (PypiIndexReports) is the
// status document's view of the same rows and carries no state.
//
// Blocking; async callers use the blocking pool.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "driver/state/index_reports.hpp"
#include "ecosystem/pypi/store/catalog.hpp"
#include "storage/meta/store.hpp"

namespace didiz::pypi {

struct HostedIndexSummary {
  std::optional<std::uint64_t> projects;  // none without a count row
  std::optional<std::uint64_t> uploads;
  std::vector<RecentRecord> recent;  // at most the limit, newest first
  friend bool operator==(const HostedIndexSummary&, const HostedIndexSummary&) = default;
};

// One entry per distinct name. A count row that does not read or an order row
// that does not decode fails the whole call naming its row.
storage::meta::MetaResult<std::map<std::string, HostedIndexSummary>> load_hosted_summaries(
    const storage::meta::MetaStore& store, const std::vector<std::string>& indexes, std::size_t limit);

class PypiIndexReports final : public driver::state::IndexReportProvider {
 public:
  // Counts as resources and writes (0 without a row); a recent write's time is
  // its RFC 3339 text in Unix seconds (0 when it has none). Unreadable rows
  // are invalid data, store failures storage.
  std::expected<std::map<std::string, driver::state::IndexReport, std::less<>>, driver::state::ReportFailure> reports(
      const driver::state::ReportContext& context, const std::vector<std::string>& indexes) const override;
};

}  // namespace didiz::pypi
