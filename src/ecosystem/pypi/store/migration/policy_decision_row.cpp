#include "ecosystem/pypi/store/migration/policy_decision_row.hpp"

#include <cstdint>
#include <optional>
#include <string>

#include "core/codec/codec.hpp"
#include "core/invariant.hpp"
#include "core/text/ids.hpp"
#include "storage/meta/records/policy_decision.hpp"

namespace didiz::pypi {

namespace {

using storage::meta::MigrationOutcome;
using storage::meta::PolicyDecisionAction;
using storage::meta::PolicyDecisionKind;
using storage::meta::PolicyDecisionRecord;
using storage::meta::PolicyInputGeneration;

struct LegacyPolicyDecisionRecord {
  std::string id;
  std::string repository;
  std::string project;
  std::optional<std::string> version;
  std::optional<std::string> filename;
  std::optional<std::string> source;
  PolicyDecisionAction action = PolicyDecisionAction::kUpload;
  PolicyDecisionKind state = PolicyDecisionKind::kAllow;
  std::optional<std::string> rule;
  std::optional<std::string> reason;
  std::int64_t evaluated_at_unix = 0;
  PolicyInputGeneration input_generation;
  std::optional<std::int64_t> next_eligible_at_unix;
};

constexpr auto describe(core::codec::Tag<LegacyPolicyDecisionRecord>) {
  using R = LegacyPolicyDecisionRecord;
  namespace c = core::codec;
  return c::record<R>("LegacyPolicyDecisionRecord", c::field("id", &R::id), c::field("repository", &R::repository),
                      c::field("project", &R::project), c::field("version", &R::version),
                      c::field("filename", &R::filename), c::field("source", &R::source),
                      c::field("action", &R::action), c::field("state", &R::state), c::field("rule", &R::rule),
                      c::field("reason", &R::reason), c::field("evaluated_at_unix", &R::evaluated_at_unix),
                      c::field("input_generation", &R::input_generation),
                      c::field("next_eligible_at_unix", &R::next_eligible_at_unix));
}

struct LegacyPolicyDecisionSubject {
  std::string repository;
  std::string project;
  std::optional<std::string> version;
  std::optional<std::string> filename;
  std::optional<std::string> source;
  PolicyDecisionAction action = PolicyDecisionAction::kUpload;
};

constexpr auto describe(core::codec::Tag<LegacyPolicyDecisionSubject>) {
  using R = LegacyPolicyDecisionSubject;
  namespace c = core::codec;
  return c::record<R>("LegacyPolicyDecisionSubject", c::field("repository", &R::repository),
                      c::field("project", &R::project), c::field("version", &R::version),
                      c::field("filename", &R::filename), c::field("source", &R::source),
                      c::field("action", &R::action));
}

}  // namespace

MigrationOutcome migrate_policy_decision_subject_row(const storage::meta::MigrationRow& row) {
  using storage::meta::PolicyDecisionSubject;
  if (core::codec::read_json<PolicyDecisionSubject>(row.key)) return MigrationOutcome::unchanged();
  auto legacy = core::codec::read_json<LegacyPolicyDecisionSubject>(row.key);
  if (!legacy) return MigrationOutcome::unchanged();
  PolicyDecisionSubject current{std::move(legacy->repository), std::move(legacy->project),
                                std::move(legacy->version),    std::move(legacy->filename),
                                std::move(legacy->source),     legacy->action};
  std::string key = current.to_json();
  if (!core::codec::read_json<PolicyDecisionSubject>(key)) {
    core::invariant_failed("owned policy decision subjects serialize");
  }
  return MigrationOutcome::replacement(std::move(key), row.value);
}

MigrationOutcome migrate_policy_decision_row(const storage::meta::MigrationRow& row) {
  if (PolicyDecisionRecord::from_json(row.value)) return MigrationOutcome::unchanged();
  auto legacy = core::codec::read_json<LegacyPolicyDecisionRecord>(row.value);
  if (!legacy) return MigrationOutcome::unchanged();
  auto id = core::text::Uuid::parse(legacy->id);
  if (!id) return MigrationOutcome::unchanged();
  if (legacy->evaluated_at_unix < 0 || (legacy->next_eligible_at_unix && *legacy->next_eligible_at_unix < 0)) {
    return MigrationOutcome::unchanged();
  }
  PolicyDecisionRecord current;
  current.id = id->to_string();
  current.repository = std::move(legacy->repository);
  current.resource = std::move(legacy->project);
  current.group = std::move(legacy->version);
  current.artifact = std::move(legacy->filename);
  current.source = std::move(legacy->source);
  current.action = legacy->action;
  current.state = legacy->state;
  current.rule = std::move(legacy->rule);
  current.reason = std::move(legacy->reason);
  current.evaluated_at_unix = static_cast<std::uint64_t>(legacy->evaluated_at_unix);
  current.input_generation = legacy->input_generation;
  if (legacy->next_eligible_at_unix) {
    current.next_eligible_at_unix = static_cast<std::uint64_t>(*legacy->next_eligible_at_unix);
  }
  std::string value = current.to_json();
  if (!PolicyDecisionRecord::from_json(value)) core::invariant_failed("owned migration records serialize");
  return MigrationOutcome::replacement(row.key, std::move(value));
}

}  // namespace didiz::pypi
