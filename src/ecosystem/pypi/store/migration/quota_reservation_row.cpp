#include "ecosystem/pypi/store/migration/quota_reservation_row.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/codec/codec.hpp"
#include "core/invariant.hpp"
#include "core/text/ids.hpp"
#include "storage/meta/records/quota.hpp"

namespace didiz::pypi {

namespace {

using storage::meta::MigrationOutcome;
using storage::meta::QuotaClass;
using storage::meta::QuotaReservationRecord;
using storage::meta::QuotaReservationState;
using storage::meta::QuotaViolation;

enum class LegacyQuotaViolation : std::uint8_t { kFileBytes, kAccountedBytes, kProjects, kVersionsPerProject };

constexpr auto describe(core::codec::Tag<LegacyQuotaViolation>) {
  return core::codec::unit_enum<LegacyQuotaViolation>("LegacyQuotaViolation", "file_bytes", "accounted_bytes",
                                                      "projects", "versions_per_project");
}

struct LegacyQuotaReservation {
  std::string id;
  std::string repository;
  std::optional<std::string> project;
  std::optional<std::string> version;
  std::string digest;
  std::uint64_t bytes = 0;
  QuotaClass quota_class = QuotaClass::kHosted;
  QuotaReservationState state = QuotaReservationState::kReserved;
  std::int64_t created_at_unix = 0;
  std::vector<LegacyQuotaViolation> violations;
  bool project_file_bytes = false;
};

constexpr auto describe(core::codec::Tag<LegacyQuotaReservation>) {
  using R = LegacyQuotaReservation;
  namespace c = core::codec;
  return c::record<R>("LegacyQuotaReservation", c::field("id", &R::id), c::field("repository", &R::repository),
                      c::field("project", &R::project), c::field("version", &R::version),
                      c::field("digest", &R::digest), c::field("bytes", &R::bytes),
                      c::field("class", &R::quota_class), c::field("state", &R::state),
                      c::field("created_at_unix", &R::created_at_unix), c::field("violations", &R::violations),
                      c::field("project_file_bytes", &R::project_file_bytes));
}

QuotaViolation current_violation(LegacyQuotaViolation v) {
  switch (v) {
    case LegacyQuotaViolation::kFileBytes: return QuotaViolation::kArtifactBytes;
    case LegacyQuotaViolation::kAccountedBytes: return QuotaViolation::kAccountedBytes;
    case LegacyQuotaViolation::kProjects: return QuotaViolation::kResources;
    case LegacyQuotaViolation::kVersionsPerProject: return QuotaViolation::kGroupsPerResource;
  }
  return QuotaViolation::kAccountedBytes;
}

}  // namespace

MigrationOutcome migrate_quota_reservation_row(const storage::meta::MigrationRow& row) {
  if (QuotaReservationRecord::from_json(row.value)) return MigrationOutcome::unchanged();
  auto legacy = core::codec::read_json<LegacyQuotaReservation>(row.value);
  if (!legacy) return MigrationOutcome::unchanged();
  auto id = core::text::Uuid::parse(legacy->id);
  if (!id) return MigrationOutcome::unchanged();
  QuotaReservationRecord current;
  current.id = id->to_string();
  current.repository = std::move(legacy->repository);
  current.resource = std::move(legacy->project);
  current.group = std::move(legacy->version);
  current.digest = std::move(legacy->digest);
  current.bytes = legacy->bytes;
  current.quota_class = QuotaClass::kHosted;
  current.state = legacy->state;
  current.created_at_unix = legacy->created_at_unix;
  for (LegacyQuotaViolation v : legacy->violations) current.violations.push_back(current_violation(v));
  current.resource_artifact_bytes = legacy->project_file_bytes;
  std::string value = current.to_json();
  if (!QuotaReservationRecord::from_json(value)) core::invariant_failed("owned migration records serialize");
  return MigrationOutcome::replacement(row.key, std::move(value));
}

}  // namespace didiz::pypi
