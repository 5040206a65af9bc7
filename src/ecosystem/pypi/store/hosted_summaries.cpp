#include "ecosystem/pypi/store/hosted_summaries.hpp"

#include "core/text/rfc3339.hpp"
#include "core/try.hpp"
#include "ecosystem/pypi/store/index_keys.hpp"
#include "ecosystem/pypi/store/index_values.hpp"
#include "storage/meta/tables.hpp"

namespace didiz::pypi {

using storage::meta::MetaError;
using storage::meta::MetaErrorKind;
using storage::meta::MetaResult;
namespace tables = storage::meta::tables;

MetaResult<std::map<std::string, HostedIndexSummary>> load_hosted_summaries(const storage::meta::MetaStore& store,
                                                                            const std::vector<std::string>& indexes,
                                                                            std::size_t limit) {
  std::map<std::string, HostedIndexSummary> out;
  auto txn = DIDIZ_TRY(store.begin_read());
  auto table = DIDIZ_TRY(txn.open_table(tables::kDriverKv));
  for (const std::string& index : indexes) {
    HostedIndexSummary summary;
    if (table) {
      const std::string count_key = summary_count_key(index);
      if (auto row = DIDIZ_TRY(table->get(count_key))) {
        const SummaryCounts counts = DIDIZ_TRY(decode_summary_count(count_key, *row));
        summary.projects = counts.projects;
        summary.uploads = counts.uploads;
      }
      const std::string prefix = summary_order_prefix(index);
      std::optional<MetaError> failure;
      if (limit > 0) {
        DIDIZ_TRY_VOID(table->scan_prefix(prefix, [&](std::string_view key, std::string_view value) {
          auto record = deserialize_recent_record(value);
          if (!record) {
            failure = MetaError::driver_record_malformed(key, record.error().display());
            return false;
          }
          summary.recent.push_back(std::move(*record));
          return summary.recent.size() < limit;
        }));
      }
      if (failure) return std::unexpected(std::move(*failure));
    }
    out.insert_or_assign(index, std::move(summary));
  }
  return out;
}

std::expected<std::map<std::string, driver::state::IndexReport, std::less<>>, driver::state::ReportFailure>
PypiIndexReports::reports(const driver::state::ReportContext& context, const std::vector<std::string>& indexes) const {
  if (context.core.get() == nullptr || !context.core->meta) {
    return std::unexpected(driver::state::ReportFailure{false});
  }
  auto loaded = load_hosted_summaries(*context.core->meta, indexes, context.limit);
  if (!loaded) {
    const MetaErrorKind kind = loaded.error().kind();
    const bool invalid = kind == MetaErrorKind::Decode || kind == MetaErrorKind::DriverRecordUtf8 ||
                         kind == MetaErrorKind::DriverRecordInteger || kind == MetaErrorKind::DriverRecordMissing ||
                         kind == MetaErrorKind::DriverRecordMalformed || kind == MetaErrorKind::DriverRecordSchema;
    return std::unexpected(driver::state::ReportFailure{invalid});
  }
  std::map<std::string, driver::state::IndexReport, std::less<>> out;
  for (auto& [name, summary] : *loaded) {
    driver::state::IndexReport report;
    report.resources = summary.projects.value_or(0);
    report.writes = summary.uploads.value_or(0);
    for (const RecentRecord& r : summary.recent) {
      std::int64_t at = 0;
      if (r.written_at) {
        if (auto t = core::text::parse_rfc3339(*r.written_at)) at = t->unix_seconds;
      }
      report.recent_writes.push_back({r.resource, at});
    }
    out.emplace(name, std::move(report));
  }
  return out;
}

}  // namespace didiz::pypi
