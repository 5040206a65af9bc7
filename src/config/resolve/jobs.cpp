// The `[[jobs.schedule]]` entries: the built-in kind, the distributed kinds and
// the kinds the active ecosystems claim.

#include <cstdlib>
#include <utility>

#include "config/resolve/config_error.hpp"
#include "config/resolve/sections.hpp"
#include "core/invariant.hpp"
#include "core/try.hpp"

namespace didiz::config::resolve {
namespace {

constexpr std::uint32_t kPerPassParameter = 256;
constexpr std::int64_t kMaxCopyConcurrency = 64;
constexpr std::uint32_t kDefaultCopyConcurrency = 8;
constexpr std::string_view kNoneCannotSchedule = "`none` availability cannot schedule distributed jobs";

std::expected<ScheduledJob, core::Error> resolve_kind(std::size_t position, const std::string& kind,
                                                      const core::codec::TomlTable& fields,
                                                      std::span<const ResolvedIndex> indexes,
                                                      Registrations registrations) {
  const auto fail = [&](std::string_view reason) { return std::unexpected(config_error::jobs(position, reason)); };
  if (kind == "cache_maintenance") {
    if (!fields.empty()) return fail("cache maintenance accepts no job-specific fields");
    return CacheMaintenanceJob{};
  }
  if (kind == "dc_copy") {
    for (const auto& entry : fields.entries()) {
      if (entry.key != "concurrency") return fail("cross-datacenter copy accepts only `concurrency`");
    }
    std::uint32_t concurrency = kDefaultCopyConcurrency;
    if (const auto* entry = fields.find("concurrency")) {
      const auto& v = entry->value;
      const auto n = v.kind() == core::codec::TomlKind::kInteger ? v.as_integer().to_i64() : std::nullopt;
      if (!v.as_integer().negative && v.kind() == core::codec::TomlKind::kInteger && !n) {
        return fail("cross-datacenter copy `concurrency` exceeds the per-pass limit");
      }
      if (!n || *n <= 0) return fail("cross-datacenter copy `concurrency` must be positive");
      if (*n > kMaxCopyConcurrency) return fail("cross-datacenter copy `concurrency` exceeds the per-pass limit");
      concurrency = static_cast<std::uint32_t>(*n);
    }
    return DistributedJob{kind, concurrency};
  }
  if (kind == "placement_reconcile") {
    if (!fields.empty()) return fail("placement reconcile accepts no job-specific fields");
    return DistributedJob{kind, kPerPassParameter};
  }
  if (kind == "reclamation") {
    if (!fields.empty()) return fail("reclamation accepts no job-specific fields");
    return DistributedJob{kind, kPerPassParameter};
  }
  if (kind == "authority_drain") return fail("authority drain runs only on demand");

  auto activated = activate_ecosystems(registrations, indexes);
  if (!activated) {
    // Index validation admits only installed ecosystems.
    core::invariant_failed("classified indexes use installed ecosystems");
  }
  const auto plugin_fail = [&](std::string reason) {
    return std::unexpected(config_error::plugin("jobs schedule [" + std::to_string(position) + "]: " + reason));
  };
  const EcosystemRegistration* claimant = nullptr;
  std::optional<JobClaim> claim;
  for (const auto* registration : activated->active) {
    auto answer = registration->claim_job(kind, fields, indexes);
    if (!answer) continue;
    if (claimant != nullptr) return plugin_fail("job kind " + kind + " is claimed by multiple ecosystems");
    claimant = registration;
    claim = std::move(answer);
  }
  if (claimant == nullptr) return plugin_fail("unknown job kind " + kind);
  if (!*claim) return plugin_fail(claim->error().message());
  const std::string claimant_id = claimant->ecosystem_id();
  const auto& job = **claim;
  if (job->ecosystem() != claimant_id) {
    return plugin_fail("ecosystem " + claimant_id + " driver returned a scheduled job for " + job->ecosystem());
  }
  return EcosystemScheduledJob{claimant_id, job};
}

}  // namespace

bool is_distributed_job_kind(std::string_view kind) {
  return kind == "dc_copy" || kind == "placement_reconcile" || kind == "reclamation" || kind == "authority_drain";
}

std::string JobSchedule::kind_name() const {
  if (std::holds_alternative<CacheMaintenanceJob>(job)) return "cache_maintenance";
  if (const auto* distributed = std::get_if<DistributedJob>(&job)) return distributed->kind;
  return std::get<EcosystemScheduledJob>(job).job->kind_name();
}

core::Status check_none_mode_jobs(const std::vector<JobSchedule>& schedule, model::AvailabilityMode mode) {
  if (mode != model::AvailabilityMode::kNone) return {};
  for (std::size_t i = 0; i < schedule.size(); ++i) {
    if (is_distributed_job_kind(schedule[i].kind_name())) return std::unexpected(config_error::jobs(i, kNoneCannotSchedule));
  }
  return {};
}

core::Result<std::vector<JobSchedule>> resolve_job_schedule(std::vector<model::RawJobSchedule> entries,
                                                           bool distributed_allowed,
                                                           std::span<const ResolvedIndex> indexes,
                                                           Registrations registrations) {
  std::vector<JobSchedule> out;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    auto& entry = entries[i];
    if (!distributed_allowed && is_distributed_job_kind(entry.job)) {
      return std::unexpected(config_error::jobs(i, kNoneCannotSchedule));
    }
    if (entry.interval_secs == 0) return std::unexpected(config_error::jobs(i, "`interval_secs` must be positive"));
    auto job = DIDIZ_TRY(resolve_kind(i, entry.job, entry.parameters, indexes, registrations));
    const auto secs = static_cast<std::int64_t>(std::min<std::uint64_t>(entry.interval_secs, INT64_MAX));
    out.push_back(JobSchedule{std::move(job), Seconds(secs)});
  }
  return out;
}

}  // namespace didiz::config::resolve
