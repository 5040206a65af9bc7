#pragma once
// Index reports: each configured index's write activity, gathered from the
// report provider its ecosystem registered, for the status document and the
// web interface.
//
// Thread-safety: providers must be safe from any thread. Collecting blocks
// on the providers' store reads: asynchronous callers run it on the blocking
// pool.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "driver/state/counted_handle.hpp"
#include "driver/state/serving_core.hpp"
#include "index/ecosystem_services.hpp"

namespace didiz::driver::state {

// One recent write of an index.
struct RecentWrite {
  std::string resource;
  std::int64_t at_unix = 0;
  friend bool operator==(const RecentWrite&, const RecentWrite&) = default;
};

struct IndexReport {
  std::uint64_t resources = 0;
  std::uint64_t writes = 0;
  std::vector<RecentWrite> recent_writes;  // newest first, at most the requested limit
  friend bool operator==(const IndexReport&, const IndexReport&) = default;
};

enum class ReportErrorClass : std::uint8_t { kStorage, kInvalidData };
// "storage" or "invalid_data".
std::string_view report_error_label(ReportErrorClass c);

using IndexReportEntry = std::variant<IndexReport, ReportErrorClass>;
using IndexReports = std::map<std::string, IndexReportEntry, std::less<>>;

// What a provider is handed besides the index names.
struct ReportContext {
  CountedHandle<ServingCore> core;
  std::size_t limit = 0;  // most recent writes per index
};

// A provider's failure: invalid_data selects kInvalidData, else kStorage.
struct ReportFailure {
  bool invalid_data = false;
};

// An ecosystem's report provider (service kind kReportProviders).
class IndexReportProvider : public index::EcosystemService {
 public:
  // The reports of `indexes` (all of this ecosystem), keyed by index name.
  virtual std::expected<std::map<std::string, IndexReport, std::less<>>, ReportFailure> reports(
      const ReportContext& context, const std::vector<std::string>& indexes) const = 0;
};

}  // namespace didiz::driver::state
