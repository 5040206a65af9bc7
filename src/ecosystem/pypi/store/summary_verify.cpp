#include "ecosystem/pypi/store/summary_verify.hpp"

#include <algorithm>

#include "core/try.hpp"
#include "ecosystem/pypi/store/index_keys.hpp"
#include "ecosystem/pypi/store/index_values.hpp"
#include "ecosystem/pypi/store/row_key.hpp"
#include "ecosystem/pypi/store/upload_rows.hpp"
#include "storage/meta/tables.hpp"

namespace didiz::pypi {

using storage::meta::MetaResult;
using storage::meta::MetaStatus;
using storage::meta::MetaStore;
using storage::meta::Table;
namespace tables = storage::meta::tables;

namespace {

constexpr std::string_view kCountFamily = "summary-count";
constexpr std::string_view kOrderFamily = "summary-order";
constexpr std::string_view kUnowned = "no cached or hosted index owns this row";

RowIssue make_issue(std::string_view family, std::string_view key, std::string message,
                    std::optional<std::string> replacement, bool unrecorded) {
  return RowIssue{std::string(key), std::move(message), std::string(family), std::string(key), std::move(replacement),
                  unrecorded};
}

RowIssue unowned_row_issue(std::string_view family, std::string_view key) {
  return make_issue(family, key, std::string(kUnowned), std::nullopt, true);
}

struct Expected {
  SummaryCounts counts;
  std::map<std::string, ExpectedOrderRow> orders;  // by full order key
};

// The first name of `longest_first` that owns `rest` (rest = name "/" more).
const std::string* owner_of(std::string_view rest, const std::vector<std::string>& longest_first) {
  for (const auto& name : longest_first) {
    if (rest.size() > name.size() && rest.starts_with(name) && rest[name.size()] == '/') return &name;
  }
  return nullptr;
}

MetaStatus scan(const Table& table, char kind, const Table::RowFn& fn) {
  return table.scan_prefix(pypi_kind_prefix(kind), fn);
}

}  // namespace

std::vector<SummaryIndex> collect_summary_owners(std::span<const config::resolve::ResolvedIndex> indexes) {
  std::vector<SummaryIndex> owners;
  for (const auto& index : indexes) {
    if (index.ecosystem != "pypi" || std::holds_alternative<config::resolve::VirtualIndex>(index.kind)) continue;
    owners.push_back({index.name, std::holds_alternative<config::resolve::UpstreamBackedIndex>(index.kind)});
  }
  return owners;
}

MetaStatus check_summary_order_rows(const Table& driver_kv, const SummaryOrderCheck& check) {
  const std::string prefix = pypi_kind_prefix(kSummaryOrderRowKind);
  return driver_kv.scan_prefix(prefix, [&](std::string_view key, std::string_view value) {
    const std::size_t nul = key.find('\0', prefix.size());
    const auto owner = nul == std::string_view::npos
                           ? check.expected->end()
                           : check.expected->find(key.substr(prefix.size(), nul - prefix.size()));
    if (owner == check.expected->end()) {
      check.issues->push_back(unowned_row_issue(kOrderFamily, key));
      return true;
    }
    const bool unrecorded = check.unrecorded->at(owner->first);
    auto found = owner->second.find(std::string(key));
    if (found == owner->second.end()) {
      check.issues->push_back(make_issue(kOrderFamily, key, "order row has no upload", std::nullopt, unrecorded));
      return true;
    }
    check.unseen->erase(found->first);
    auto stored = deserialize_recent_record(value);
    if (stored && *stored == found->second.record) return true;
    std::string message =
        stored ? "order row does not match upload " + found->second.upload : stored.error().display();
    check.issues->push_back(
        make_issue(kOrderFamily, key, std::move(message), encode_recent_record(found->second.record), unrecorded));
    return true;
  });
}

MetaResult<std::vector<RowIssue>> verify_index_summaries(const Table& driver_kv,
                                                         std::span<const SummaryIndex> indexes) {
  std::vector<std::string> longest_first;
  std::map<std::string, Expected, std::less<>> expected;
  std::unordered_map<std::string, bool> cached;
  for (const auto& index : indexes) {
    longest_first.push_back(index.name);
    expected.try_emplace(index.name);
    cached[index.name] = index.cached;
  }
  std::stable_sort(longest_first.begin(), longest_first.end(),
                   [](const std::string& a, const std::string& b) { return a.size() > b.size(); });

  const std::size_t skip = kPypiKindPrefixSize;
  DIDIZ_TRY_VOID(scan(driver_kv, kProjectRowKind, [&](std::string_view key, std::string_view) {
    std::string_view rest = key.substr(skip);
    const std::string* name = owner_of(rest, longest_first);
    if (name && rest.size() > name->size() + 1) ++expected.find(*name)->second.counts.projects;
    return true;
  }));

  DIDIZ_TRY_VOID(scan(driver_kv, kUploadRowKind, [&](std::string_view key, std::string_view value) {
    std::string_view rest = key.substr(skip);
    const std::string* name = owner_of(rest, longest_first);
    if (!name) return true;
    std::string_view after = rest.substr(name->size() + 1);
    const std::size_t slash = after.find('/');
    if (slash == std::string_view::npos || slash == 0 || slash + 1 == after.size()) return true;
    std::string_view project = after.substr(0, slash);
    std::string_view file_part = after.substr(slash + 1);
    Expected& e = expected.find(*name)->second;
    ++e.counts.uploads;
    if (auto fields = read_upload_order_fields(project, file_part, value)) {
      std::string upload = *name + "/" + std::string(project) + "/" + std::string(file_part);
      RecentRecord record{fields->project, fields->file_name, fields->version, fields->upload_time, fields->size};
      e.orders.insert_or_assign(summary_order_key(*name, *fields, file_part),
                                ExpectedOrderRow{std::move(record), std::move(upload)});
    }
    return true;
  }));

  std::vector<RowIssue> issues;
  std::set<std::string, std::less<>> seen_counts;
  const std::string count_prefix = pypi_kind_prefix(kSummaryCountRowKind);
  DIDIZ_TRY_VOID(driver_kv.scan_prefix(count_prefix, [&](std::string_view key, std::string_view value) {
    std::string_view rest = key.substr(skip);
    auto e = expected.find(rest);
    if (e == expected.end()) {
      issues.push_back(unowned_row_issue(kCountFamily, key));
      return true;
    }
    seen_counts.insert(e->first);
    const bool unrecorded = cached.at(e->first);
    const SummaryCounts& want = e->second.counts;
    const bool none = want == SummaryCounts{};
    auto stored = decode_summary_count(key, value);
    if (!stored) {
      std::optional<std::string> replacement;
      if (!none) replacement = encode_summary_count(want);
      issues.push_back(make_issue(kCountFamily, key, stored.error().text(), std::move(replacement), unrecorded));
    } else if (none) {
      issues.push_back(make_issue(kCountFamily, key, "count row says " + stored->display() + ", rows hold none",
                                  std::nullopt, unrecorded));
    } else if (*stored != want) {
      issues.push_back(make_issue(kCountFamily, key,
                                  "count row says " + stored->display() + ", rows hold " + want.display(),
                                  encode_summary_count(want), unrecorded));
    }
    return true;
  }));
  for (const auto& [name, e] : expected) {
    if (e.counts == SummaryCounts{} || seen_counts.contains(name)) continue;
    issues.push_back(make_issue(kCountFamily, summary_count_key(name), "count row is absent, rows hold " +
                                e.counts.display(), encode_summary_count(e.counts), cached.at(name)));
  }

  std::map<std::string, std::map<std::string, ExpectedOrderRow>, std::less<>> orders;
  std::set<std::string> unseen;
  for (const auto& [name, e] : expected) {
    for (const auto& [key, row] : e.orders) unseen.insert(key);
    orders.emplace(name, e.orders);
  }
  DIDIZ_TRY_VOID(check_summary_order_rows(driver_kv, SummaryOrderCheck{&orders, &cached, &unseen, &issues}));
  for (const auto& [name, rows] : orders) {
    for (const auto& [key, row] : rows) {
      if (!unseen.contains(key)) continue;
      issues.push_back(make_issue(kOrderFamily, key, "upload " + row.upload + " has no order row",
                                  encode_recent_record(row.record), cached.at(name)));
    }
  }
  return issues;
}

MetaResult<std::vector<SummaryFinding>> report_summary_issues(const MetaStore& store,
                                                              std::span<const SummaryIndex> indexes) {
  auto txn = DIDIZ_TRY(store.begin_read());
  auto table = DIDIZ_TRY(txn.open_table(tables::kDriverKv));
  std::vector<SummaryFinding> findings;
  if (!table) return findings;
  for (auto& issue : DIDIZ_TRY(verify_index_summaries(*table, indexes))) {
    findings.push_back({std::move(issue.key_text), std::move(issue.message), std::move(issue.family)});
  }
  return findings;
}

}  // namespace didiz::pypi
