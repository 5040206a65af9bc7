#include "ecosystem/pypi/store/policy_dry_run.hpp"

#include <map>
#include <memory>

#include <fmt/format.h>

#include "core/try.hpp"
#include "ecosystem/pypi/cache/cached_page.hpp"
#include "ecosystem/pypi/policy/file_policy.hpp"
#include "ecosystem/pypi/policy/policy_config.hpp"
#include "ecosystem/pypi/project_name.hpp"
#include "ecosystem/pypi/simple/project_page.hpp"
#include "ecosystem/pypi/store/index_keys.hpp"
#include "ecosystem/pypi/store/uploaded.hpp"
#include "storage/meta/tables.hpp"

namespace didiz::pypi {

using config::resolve::ResolvedIndex;
namespace tables = storage::meta::tables;

namespace {

struct DryRunIndex {
  const ResolvedIndex* config;
  std::shared_ptr<const IndexPolicy> policy;
};

core::Status write_finding(std::ostream& out, std::string_view index, const PolicyViolation& v) {
  out << policy_action_text(v.action) << '\t' << index << '\t' << v.resource << '\t' << v.file_name.value_or("")
      << '\t' << v.version.value_or("") << '\t' << v.rule << '\t' << v.field << '\t' << v.message << '\n';
  if (!out) return std::unexpected(core::Error("failed to write the policy dry-run report"));
  return {};
}

core::Error store_error(const storage::meta::MetaError& e) { return core::Error(e.text()); }

// Walks the rows of one family in a fresh snapshot; `fn` answers a failure to
// stop with it.
core::Status walk_family(const storage::meta::MetaStore& store, char kind,
                         const std::function<core::Status(std::string_view, std::string_view)>& fn) {
  auto txn = store.begin_read();
  if (!txn) return std::unexpected(store_error(txn.error()));
  auto table = txn->open_table(tables::kDriverKv);
  if (!table) return std::unexpected(store_error(table.error()));
  if (!*table) return {};
  const std::string prefix = pypi_kind_prefix(kind);
  std::optional<core::Error> failure;
  auto walked = (*table)->scan_prefix(prefix, [&](std::string_view key, std::string_view value) {
    auto done = fn(key.substr(prefix.size()), value);
    if (!done) {
      failure = std::move(done.error());
      return false;
    }
    return true;
  });
  if (!walked) return std::unexpected(store_error(walked.error()));
  if (failure) return std::unexpected(std::move(*failure));
  return {};
}

}  // namespace

core::Status run_policy_dry_run(const storage::meta::MetaStore& store, std::span<const ResolvedIndex> indexes,
                                std::optional<std::string_view> index_filter,
                                std::optional<std::string_view> project_filter, std::ostream& out) {
  std::map<std::string, DryRunIndex, std::less<>> by_name;
  std::vector<std::string> names;
  for (const ResolvedIndex& index : indexes) {
    if (index.ecosystem != "pypi") continue;
    auto policy = DIDIZ_TRY(compile_pypi_policy(index.policy));
    by_name.insert_or_assign(index.name, DryRunIndex{&index, std::move(policy)});
    names.push_back(index.name);
  }
  const std::optional<std::string> project = project_filter ? std::optional(normalize_project_name(*project_filter))
                                                            : std::nullopt;
  // The configured index a key belongs to, when it takes part.
  auto selected = [&](std::string_view index_name, std::string_view key_project) -> const DryRunIndex* {
    auto it = by_name.find(index_name);
    if (it == by_name.end()) return nullptr;
    const ResolvedIndex& config = *it->second.config;
    if (index_filter && *index_filter != config.name && *index_filter != config.route) return nullptr;
    if (project && *project != key_project) return nullptr;
    return &it->second;
  };

  DIDIZ_TRY_VOID(walk_family(store, kCachedPageRowKind, [&](std::string_view rest, std::string_view value) -> core::Status {
    auto [index_name, page_project] = split_index_key(rest, names);
    const DryRunIndex* index = selected(index_name, page_project);
    if (index == nullptr) return {};
    auto page = CachedIndex::decode(value);
    if (!page) return std::unexpected(core::Error(fmt::format("corrupt cached page {}: {}", rest, page.error().display())));
    auto detail = deserialize_incoming_detail(page->body);
    if (!detail) return std::unexpected(core::Error(detail.error().message()));
    for (const PolicyViolation& v : collect_serve_denials(*index->policy, page_project, detail->files)) {
      DIDIZ_TRY_VOID(write_finding(out, index->config->name, v));
    }
    return {};
  }));

  return walk_family(store, kUploadRowKind, [&](std::string_view rest, std::string_view value) -> core::Status {
    auto [index_name, after_index] = split_index_key(rest, names);
    const std::size_t slash = after_index.find('/');
    if (slash == std::string::npos) return {};
    const std::string upload_project = after_index.substr(0, slash);
    const DryRunIndex* index = selected(index_name, upload_project);
    if (index == nullptr) return {};
    auto record = deserialize_uploaded(value);
    if (!record) return std::unexpected(core::Error(record.error().display()));
    if (auto v = evaluate_file_policy(*index->policy, PolicyAction::kUpload, upload_project, record->file)) {
      DIDIZ_TRY_VOID(write_finding(out, index->config->name, *v));
    }
    return {};
  });
}

}  // namespace didiz::pypi
