#include "ecosystem/pypi/store/metadata_check.hpp"

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/try.hpp"
#include "ecosystem/pypi/store/check_rules.hpp"
#include "ecosystem/pypi/store/index_keys.hpp"
#include "ecosystem/pypi/store/page_digests.hpp"
#include "ecosystem/pypi/store/row_key.hpp"
#include "ecosystem/pypi/store/summary_verify.hpp"
#include "storage/meta/driver_record_text.hpp"
#include "storage/meta/tables.hpp"

namespace didiz::pypi {

using storage::meta::MetaStore;
namespace tables = storage::meta::tables;

namespace {

constexpr std::string_view kWriteFailed = "failed to write the metadata check report";

struct Report {
  std::ostream& out;
  std::uint64_t count = 0;

  // One problem line; counted unless it is the scan-incomplete marker.
  PypiStoreResult<void> line(std::string_view label, std::string_view key, std::string_view text, bool counted = true) {
    out << "metadata\tpypi\t" << label << '\t' << key << '\t' << text << '\n';
    if (!out) return std::unexpected(PypiStoreError{std::string(kWriteFailed)});
    if (counted) ++count;
    return {};
  }
};

struct UnreadableRow {
  std::string rest;
  std::string message;
};

// The problems of one row: the text of each problem line, or the failure that
// ends the check.
using RowRule = std::function<PypiStoreResult<std::vector<std::string>>(std::string_view rest, std::string_view value)>;

std::vector<std::string> one(std::optional<std::string> problem) {
  if (!problem) return {};
  return {std::move(*problem)};
}

// Scans family `kind` in its own snapshot. Text families turn the value into
// text first and keep the rows that are not UTF-8 for the end of the family.
PypiStoreResult<void> check_family(const MetaStore& store, Report& report, char kind, bool text,
                                   const RowRule& rule) {
  const std::string_view label = check_family_label(kind);
  std::vector<UnreadableRow> unreadable;
  {
    auto txn = DIDIZ_TRY(store.begin_read());
    auto table = DIDIZ_TRY(txn.open_table(tables::kDriverKv));
    if (!table) return {};
    std::optional<PypiStoreError> failure;
    DIDIZ_TRY_VOID(table->scan_prefix(pypi_kind_prefix(kind), [&](std::string_view key, std::string_view value) {
      std::string_view rest = key.substr(kPypiKindPrefixSize);
      if (text) {
        if (auto decoded = storage::meta::decode_driver_record_text(key, value); !decoded) {
          unreadable.push_back({std::string(rest), decoded.error().text()});
          return true;
        }
      }
      auto problems = rule(rest, value);
      if (!problems) {
        failure = std::move(problems.error());
        return false;
      }
      for (const auto& problem : *problems) {
        if (auto written = report.line(label, rest, problem); !written) {
          failure = std::move(written.error());
          return false;
        }
      }
      return true;
    }));
    if (failure) return std::unexpected(std::move(*failure));
  }
  if (unreadable.empty()) return {};
  for (const auto& row : unreadable) DIDIZ_TRY_VOID(report.line(label, row.rest, row.message));
  return report.line(label, "*", "scan incomplete", false);
}

PypiStoreResult<std::vector<std::string>> check_upload(const storage::blob::BlobStorage& blobs, std::string_view rest,
                                                       std::string_view value) {
  auto digests = upload_record_digests(value);
  if (!digests) return std::vector<std::string>{"invalid record"};
  if (!has_three_key_parts(rest)) return std::vector<std::string>{"invalid key"};
  std::vector<std::string> problems;
  for (const auto& digest : *digests) {
    auto path = blobs.local_blob_path(digest);
    if (!path) return std::unexpected(PypiStoreError{path.error().to_string()});
    if (!*path) problems.push_back("missing blob " + digest);
  }
  return problems;
}

}  // namespace

PypiStoreResult<std::uint64_t> check_pypi_metadata(const MetaStore& store, const storage::blob::BlobStorage& blobs,
                                                   std::span<const config::resolve::ResolvedIndex> indexes,
                                                   std::ostream& out) {
  Report report{out};
  const std::vector<std::string> names = checked_index_names(indexes);
  using Problems = PypiStoreResult<std::vector<std::string>>;

  DIDIZ_TRY_VOID(check_family(store, report, kCachedPageRowKind, false, [](std::string_view, std::string_view value) {
    return Problems(one(check_index_page_row(value)));
  }));
  DIDIZ_TRY_VOID(check_family(store, report, kFileUrlRowKind, true, [&](std::string_view rest, std::string_view value) {
    return Problems(one(check_file_url_row(rest, value, names)));
  }));
  DIDIZ_TRY_VOID(check_family(store, report, kMetadataRowKind, true, [](std::string_view rest, std::string_view value) {
    return Problems(one(check_metadata_row(rest, value)));
  }));
  DIDIZ_TRY_VOID(check_family(store, report, kPublicationRowKind, true, [](std::string_view, std::string_view value) {
    return Problems(one(check_publication_row(value)));
  }));
  DIDIZ_TRY_VOID(check_family(store, report, kProjectRowKind, true, [](std::string_view rest, std::string_view value) {
    return Problems(one(check_project_row(rest, value)));
  }));
  DIDIZ_TRY_VOID(check_family(store, report, kUploadRowKind, false, [&](std::string_view rest, std::string_view value) {
    return check_upload(blobs, rest, value);
  }));
  DIDIZ_TRY_VOID(check_family(store, report, kOverrideRowKind, true, [](std::string_view rest, std::string_view value) {
    return Problems(one(check_override_row(rest, value)));
  }));
  DIDIZ_TRY_VOID(check_family(store, report, kProvenanceRowKind, true, [](std::string_view, std::string_view value) {
    return Problems(one(check_provenance_row(value)));
  }));

  const std::vector<SummaryIndex> owners = collect_summary_owners(indexes);
  for (const auto& finding : DIDIZ_TRY(report_summary_issues(store, owners))) {
    DIDIZ_TRY_VOID(report.line(finding.family, finding.key_text, finding.message));
  }
  return report.count;
}

}  // namespace didiz::pypi
