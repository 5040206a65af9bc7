#include "ecosystem/pypi/store/retention_scan.hpp"

#include <algorithm>
#include <array>
#include <set>
#include <variant>

#include <fmt/format.h>

#include "core/text/rfc3339.hpp"
#include "core/try.hpp"
#include "ecosystem/pypi/store/row_key.hpp"
#include "ecosystem/pypi/store/uploaded.hpp"
#include "ecosystem/pypi/version.hpp"
#include "storage/meta/records/driver_commit.hpp"
#include "storage/meta/tables.hpp"

namespace didiz::pypi {

namespace retention = driver::retention;
using driver::DriverError;
using retention::ArtifactVisibility;
using retention::PlanStep;
using retention::RetentionClass;
using retention::RetentionDecision;
using retention::RetentionOutcome;
using retention::RetentionSelector;

namespace {

// Selector names in the order of the selector variant.
constexpr std::array<std::string_view, 8> kSelectorNames = {
    "age", "source", "resource-prefix", "keep-latest-groups", "cached", "trash", "orphan", "visibility"};

std::string_view selector_name(const RetentionSelector& s) { return kSelectorNames[s.index()]; }

bool matches(const RetentionSelector& selector, const RetentionCandidate& c, std::optional<std::int64_t> now) {
  return std::visit(
      [&](const auto& s) -> bool {
        using S = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<S, retention::AgeSelector>) {
          if (!now || !c.time || *c.time > *now) return false;
          // Both signed; the difference of a non-negative span fits unsigned.
          const std::uint64_t age = static_cast<std::uint64_t>(*now) - static_cast<std::uint64_t>(*c.time);
          return age >= s.older_than_seconds;
        } else if constexpr (std::is_same_v<S, retention::ResourcePrefixSelector>) {
          return c.resource.starts_with(s.prefix);
        } else if constexpr (std::is_same_v<S, retention::KeepLatestGroupsSelector>) {
          return c.group_position < s.count;
        } else if constexpr (std::is_same_v<S, retention::TrashSelector>) {
          return c.retention_class == RetentionClass::Trash;
        } else if constexpr (std::is_same_v<S, retention::VisibilitySelector>) {
          return c.visibility == s.state;
        } else {
          return false;  // refused by the selector check before any scan
        }
      },
      selector);
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return b > UINT64_MAX - a ? UINT64_MAX : a + b; }

std::string budget_message(std::string_view project, std::uint64_t budget) {
  return fmt::format("retention plan for project {} exceeds the {}-byte per-project memory budget", project, budget);
}

// A release group key: parsed versions first, newest first; then the texts
// that do not parse, ascending.
struct GroupKey {
  std::optional<Version> version;
  std::string raw;
};
bool group_before(const GroupKey& a, const GroupKey& b) {
  if (a.version && b.version) return *a.version > *b.version;
  if (a.version || b.version) return a.version.has_value();
  return a.raw < b.raw;
}
bool same_group(const GroupKey& a, const GroupKey& b) {
  if (a.version && b.version) return *a.version == *b.version;
  return !a.version && !b.version && a.raw == b.raw;
}
GroupKey group_key(const std::optional<std::string>& group) {
  if (!group) return {std::nullopt, ""};
  auto parsed = Version::parse(*group);
  if (parsed) return {std::move(*parsed), ""};
  return {std::nullopt, *group};
}

}  // namespace

std::optional<std::string> check_retention_selector(const retention::RetentionPolicy& policy) {
  for (const auto* list : {&policy.keep, &policy.expire}) {
    for (const RetentionSelector& s : *list) {
      if (std::holds_alternative<retention::SourceSelector>(s) || std::holds_alternative<retention::CachedSelector>(s) ||
          std::holds_alternative<retention::OrphanSelector>(s)) {
        return fmt::format("pypi retention does not support selector {}", selector_name(s));
      }
    }
  }
  return std::nullopt;
}

PlanStep scan_retention_candidates(ProjectCandidates& acc, const RetentionSink& sink) {
  if (!acc.project) return {};
  const std::string project = std::move(*acc.project);
  acc.project.reset();
  std::vector<RetentionCandidate> candidates = std::move(acc.candidates);
  acc.candidates.clear();
  const std::uint64_t carried = acc.estimate;
  acc.estimate = 0;

  // Group positions: 0 for the newest release.
  std::vector<GroupKey> keys;
  keys.reserve(candidates.size());
  for (const auto& c : candidates) keys.push_back(group_key(c.group));
  std::vector<GroupKey> order = keys;
  std::stable_sort(order.begin(), order.end(), group_before);
  order.erase(std::unique(order.begin(), order.end(), same_group), order.end());
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    auto it = std::lower_bound(order.begin(), order.end(), keys[i], group_before);
    candidates[i].group_position = static_cast<std::uint64_t>(it - order.begin());
  }
  std::stable_sort(candidates.begin(), candidates.end(), [](const RetentionCandidate& a, const RetentionCandidate& b) {
    return std::tie(a.group_position, a.artifact, a.digest) < std::tie(b.group_position, b.artifact, b.digest);
  });

  std::vector<RetentionDecision> decisions;
  decisions.reserve(candidates.size());
  std::set<std::string> retained_groups;
  std::set<std::string_view> retained_digests;
  for (auto& c : candidates) {
    RetentionDecision d;
    d.outcome = RetentionOutcome::Retain;
    bool decided = false;
    if (acc.policy) {
      for (const auto* list : {&acc.policy->keep, &acc.policy->expire}) {
        for (const RetentionSelector& s : *list) {
          if (matches(s, c, acc.evaluated_at)) {
            d.outcome = list == &acc.policy->keep ? RetentionOutcome::Retain : RetentionOutcome::Remove;
            d.rule = std::string(selector_name(s));
            decided = true;
            break;
          }
        }
        if (decided) break;
      }
    }
    d.bytes = c.size;
    if (d.outcome == RetentionOutcome::Retain) {
      if (c.group) retained_groups.insert(*c.group);
      retained_digests.insert(c.digest);
    }
    decisions.push_back(std::move(d));
  }
  // A removed file frees its bytes once per digest, and not at all while a
  // retained file keeps the same content.
  std::set<std::string_view> counted;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const std::string& digest = candidates[i].digest;
    if (decisions[i].outcome != RetentionOutcome::Remove || digest.empty()) continue;
    if (retained_digests.contains(digest) || counted.contains(digest)) {
      decisions[i].bytes = 0;
    } else {
      counted.insert(digest);
    }
  }

  std::uint64_t estimate = carried;
  estimate = saturating_add(estimate, candidates.size() > UINT64_MAX / 32 ? UINT64_MAX : 32 * candidates.size());
  for (const std::string& g : retained_groups) estimate = saturating_add(estimate, 2 * (24 + g.size()));
  if (estimate > acc.budget) return std::unexpected(DriverError::ecosystem(budget_message(project, acc.budget)));

  const std::uint64_t skipped = std::min<std::uint64_t>(candidates.size(), acc.skip);
  acc.skip -= skipped;
  const std::vector<std::string> groups(retained_groups.begin(), retained_groups.end());
  for (std::size_t i = skipped; i < candidates.size(); ++i) {
    RetentionCandidate& c = candidates[i];
    RetentionDecision& d = decisions[i];
    d.resource = std::move(c.resource);
    d.group = std::move(c.group);
    d.artifact = std::move(c.artifact);
    d.digest = std::move(c.digest);
    d.retention_class = c.retention_class;
    d.visibility = c.visibility;
    d.source = std::move(c.source);
    if (d.outcome == RetentionOutcome::Remove) d.retained_groups = groups;
    DIDIZ_TRY_VOID(sink(std::move(d)));
  }
  return {};
}

PlanStep PypiRetention::check_policy(const retention::RetentionPolicy& policy) const {
  if (auto refused = check_retention_selector(policy)) return std::unexpected(DriverError::ecosystem(*refused));
  return {};
}

PlanStep PypiRetention::plan(const retention::RetentionPlanContext& context,
                             const std::function<PlanStep(const retention::RetentionSummary&)>& open_snapshot,
                             const RetentionSink& emit) const {
  namespace tables = storage::meta::tables;
  if (context.store == nullptr || context.policy == nullptr) {
    return std::unexpected(DriverError::ecosystem("retention scan needs a store and a policy"));
  }
  DIDIZ_TRY_VOID(check_policy(*context.policy));
  std::string prefix = pypi_kind_prefix(kUploadRowKind);
  prefix.append(context.repository).push_back('/');
  auto cancelled = [&] { return context.cancel != nullptr && context.cancel->load(std::memory_order_acquire); };
  auto store_error = [](storage::meta::MetaError e) { return std::unexpected(DriverError::store(std::move(e))); };

  auto txn = context.store->begin_read();
  if (!txn) return store_error(std::move(txn.error()));
  retention::RetentionSummary summary;
  summary.policy_version = context.policy->fingerprint;
  {
    auto generations = txn->open_table(tables::kPolicyInputGeneration);
    if (!generations) return store_error(std::move(generations.error()));
    if (*generations) {
      auto row = (*generations)->get(context.repository);
      if (!row) return store_error(std::move(row.error()));
      if (*row) {
        auto decoded = storage::meta::PolicyInputGeneration::from_json(**row);
        if (!decoded) return store_error(std::move(decoded.error()));
        summary.frontier = {decoded->repository, decoded->catalog, decoded->policy};
      }
    }
  }
  DIDIZ_TRY_VOID(open_snapshot(summary));

  auto table = txn->open_table(tables::kDriverKv);
  if (!table) return store_error(std::move(table.error()));
  ProjectCandidates acc;
  acc.evaluated_at = context.evaluated_at;
  acc.policy = context.policy;
  acc.skip = context.after;
  std::optional<DriverError> failure;
  std::uint64_t row_number = 0;
  if (*table) {
    auto walked = (*table)->scan_prefix(prefix, [&](std::string_view key, std::string_view value) {
      auto fail = [&](DriverError e) {
        failure = std::move(e);
        return false;
      };
      if (row_number++ % 100 == 0 && cancelled()) return fail(DriverError::interrupted("retention scan cancelled"));
      const std::string_view rest = key.substr(prefix.size());
      const std::size_t slash = rest.find('/');
      if (slash == std::string_view::npos) return true;
      const std::string_view project = rest.substr(0, slash);
      if (!acc.project || *acc.project != project) {
        if (auto step = scan_retention_candidates(acc, emit); !step) return fail(std::move(step.error()));
        acc.project = std::string(project);
      }
      auto record = deserialize_uploaded(value);
      if (!record) {
        return fail(DriverError::ecosystem(fmt::format("corrupt upload record {}: {}", rest, record.error().display())));
      }
      RetentionCandidate c;
      c.resource = std::string(project);
      c.artifact = std::move(record->file.filename);
      if (!record->version.empty()) c.group = std::move(record->version);
      if (auto it = record->file.hashes.find("sha256"); it != record->file.hashes.end()) c.digest = it->second;
      c.size = record->file.size.value_or(0);
      if (record->file.upload_time) {
        if (auto t = core::text::parse_rfc3339(*record->file.upload_time)) c.time = t->unix_seconds;
      }
      if (record->trashed) {
        c.visibility = ArtifactVisibility::Hidden;
        c.retention_class = RetentionClass::Trash;
      } else if (record->file.yanked.is_yanked()) {
        c.visibility = ArtifactVisibility::Withdrawn;
      }
      const std::uint64_t charge = c.resource.size() + c.artifact.size() + c.digest.size() +
                                   (c.group ? c.group->size() : 0) + 160;
      acc.estimate = saturating_add(acc.estimate, charge);
      if (acc.estimate > acc.budget) return fail(DriverError::ecosystem(budget_message(*acc.project, acc.budget)));
      acc.candidates.push_back(std::move(c));
      return true;
    });
    if (!walked) return store_error(std::move(walked.error()));
  }
  if (failure) return std::unexpected(std::move(*failure));
  if (cancelled()) return std::unexpected(DriverError::interrupted("retention scan cancelled"));
  return scan_retention_candidates(acc, emit);
}

}  // namespace didiz::pypi
