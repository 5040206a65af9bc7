#include "driver/domain/quota_service.hpp"

#include "core/invariant.hpp"
#include "core/try.hpp"
#include "driver/status/quota_labels.hpp"
#include "storage/meta/records/quota.hpp"

namespace didiz::driver::domain {

namespace meta = storage::meta;

namespace {

QuotaDimension dimension(const meta::QuotaValue& value, std::optional<std::uint64_t> limit) {
  QuotaDimension d{value.committed, value.reserved, limit, std::nullopt};
  if (limit) {
    const std::uint64_t used = status::quota_used(value);
    d.remaining = used >= *limit ? 0 : *limit - used;
  }
  return d;
}

const meta::MetaStore& store_of(const state::CountedHandle<state::ServingCore>& core) {
  if (!core->meta) core::invariant_failed("a serving core with domain services holds its store");
  return *core->meta;
}

}  // namespace

QuotaReportLimits quota_limits_of(const config::resolve::ResolvedIndex& index) {
  const auto& policy = index.policy;
  return QuotaReportLimits{policy.max_artifact_size_bytes, policy.max_resource_size_bytes, policy.max_accounted_bytes,
                           policy.max_resources, std::nullopt, policy.quota_audit};
}

QuotaReport build_quota_report(const config::resolve::ResolvedIndex& index, const meta::QuotaUsage& usage) {
  const QuotaReportLimits limits = quota_limits_of(index);
  return QuotaReport{index.route,
                     index.ecosystem,
                     limits,
                     dimension(usage.artifact_bytes, std::nullopt),
                     dimension(usage.accounted_bytes, limits.max_accounted_bytes),
                     dimension(usage.resources, limits.max_resources)};
}

DriverResult<QuotaReport> QuotaService::quota_report(const config::resolve::ResolvedIndex& repository) const {
  const auto usage = DIDIZ_TRY(meta::read_quota_usage(store_of(core_), repository.route));
  return build_quota_report(repository, usage);
}

DriverResult<std::vector<QuotaReport>> QuotaService::quota_reports(
    const std::vector<config::resolve::ResolvedIndex>& repositories) const {
  std::vector<QuotaReport> reports;
  reports.reserve(repositories.size());
  for (const auto& repository : repositories) {
    reports.push_back(DIDIZ_TRY(quota_report(repository)));
  }
  return reports;
}

std::expected<meta::PolicyDecisionPage, meta::PolicyDecisionQueryError> PolicyDecisionService::policy_decisions(
    const meta::PolicyDecisionQuery& query) const {
  return meta::read_policy_decisions(store_of(core_), query);
}

}  // namespace didiz::driver::domain
