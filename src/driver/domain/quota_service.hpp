#pragma once
// The quota and policy-decision members of the administrative domain
// services: thin adapters over the serving core's metadata store.
//
// QuotaService pairs each configured repository's quota limits with the
// committed and reserved counters the store keeps and reports what remains;
// PolicyDecisionService lists recorded policy decisions. Store failures come
// back as the Store kind of DriverError, whose text is the store error's
// display text; nothing is retried or written.
//
// Both block on one read transaction per repository or query: call them on
// the blocking pool, never on an I/O thread.
//
// Thread-safety: immutable; share freely.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "config/resolve/resolved_config.hpp"
#include "driver/error.hpp"
#include "driver/state/counted_handle.hpp"
#include "driver/state/serving_core.hpp"
#include "storage/meta/records/policy_decision.hpp"
#include "storage/meta/records/quota_usage.hpp"

namespace didiz::driver::domain {

// The configured limits of one repository; none means unlimited.
struct QuotaReportLimits {
  std::optional<std::uint64_t> max_artifact_bytes;
  std::optional<std::uint64_t> max_resource_bytes;
  std::optional<std::uint64_t> max_accounted_bytes;
  std::optional<std::uint64_t> max_resources;
  std::optional<std::uint64_t> max_groups_per_resource;
  bool audit = false;
  friend bool operator==(const QuotaReportLimits&, const QuotaReportLimits&) = default;
};

struct QuotaDimension {
  std::uint64_t committed = 0;
  std::uint64_t reserved = 0;
  std::optional<std::uint64_t> limit;
  // limit - (committed + reserved), the sum saturating, never below 0; none without a limit.
  std::optional<std::uint64_t> remaining;
  friend bool operator==(const QuotaDimension&, const QuotaDimension&) = default;
};

struct QuotaReport {
  std::string repository;  // the index route
  std::string ecosystem;
  QuotaReportLimits limits;
  QuotaDimension artifact_bytes;   // never limited here
  QuotaDimension accounted_bytes;  // max_accounted_bytes
  QuotaDimension resources;        // max_resources
  friend bool operator==(const QuotaReport&, const QuotaReport&) = default;
};

// The limits a configured index's policy sets.
QuotaReportLimits quota_limits_of(const config::resolve::ResolvedIndex& index);
// One repository's report from its limits and its stored usage; cannot fail.
QuotaReport build_quota_report(const config::resolve::ResolvedIndex& index, const storage::meta::QuotaUsage& usage);

class QuotaService {
 public:
  explicit QuotaService(state::CountedHandle<state::ServingCore> core) : core_(std::move(core)) {}

  // One report per repository, in order; the first failure ends the walk and
  // is answered alone. An empty list reads nothing.
  DriverResult<std::vector<QuotaReport>> quota_reports(
      const std::vector<config::resolve::ResolvedIndex>& repositories) const;
  // The usage stored under the repository's route with its configured limits.
  DriverResult<QuotaReport> quota_report(const config::resolve::ResolvedIndex& repository) const;

 private:
  state::CountedHandle<state::ServingCore> core_;
};

class PolicyDecisionService {
 public:
  explicit PolicyDecisionService(state::CountedHandle<state::ServingCore> core) : core_(std::move(core)) {}

  // The store's answer to the query, unchanged.
  std::expected<storage::meta::PolicyDecisionPage, storage::meta::PolicyDecisionQueryError> policy_decisions(
      const storage::meta::PolicyDecisionQuery& query) const;

 private:
  state::CountedHandle<state::ServingCore> core_;
};

}  // namespace didiz::driver::domain
