#pragma once
// The per-section steps of the merge pass: each takes one layer's raw section
// and returns its resolved form or the first ConfigError. Used by merge.cpp;
// declared apart so that each section's rules can be tested on their own.
//
// Pure functions: no file, variable or network is touched.

#include <optional>
#include <string>
#include <vector>

#include "config/model/auth.hpp"
#include "config/model/availability.hpp"
#include "config/model/blob.hpp"
#include "config/model/index.hpp"
#include "config/model/tls.hpp"
#include "config/resolve/ecosystem.hpp"
#include "config/resolve/resolved_config.hpp"
#include "core/error.hpp"

namespace didiz::config::resolve {

// [auth]: merges one layer into `auth`.
core::Status merge_auth(AuthSettings& auth, model::PartialAuthConfig layer);
core::Result<OidcProviderSettings> resolve_oidc_provider(model::RawOidcProvider raw);
core::Result<LdapProviderSettings> resolve_ldap_provider(model::RawLdapProvider raw);
// Nothing or the refused-group reason.
core::Result<std::vector<ExternalGroupGrant>> convert_group_grants(
    std::vector<model::RawExternalGroupGrant> raw);
// 1 to 128 bytes of ASCII letters, digits, '-', '.', '_'.
bool is_valid_provider_id(std::string_view id);

// [tls] / [acme]: the new setting; REQUIRES one of them present.
core::Result<TlsSetting> resolve_tls(const std::optional<model::RawTls>& tls,
                                     const std::optional<model::RawAcme>& acme);

// [availability].
core::Result<AvailabilitySettings> resolve_availability(model::RawAvailability raw);
core::Result<std::string> resolve_member_address(std::string_view address);

// [blob].
core::Result<BlobStorageSetting> resolve_blob(model::RawBlobStorage raw);

// [[index]] entries.
core::Result<ResolvedIndex> validate_index_entry(model::RawIndex entry, Registrations registrations);

// [[jobs.schedule]].
core::Result<std::vector<JobSchedule>> resolve_job_schedule(std::vector<model::RawJobSchedule> entries,
                                                           bool distributed_allowed,
                                                           std::span<const ResolvedIndex> indexes,
                                                           Registrations registrations);
// In mode `none`, the first distributed job of the schedule is refused.
core::Status check_none_mode_jobs(const std::vector<JobSchedule>& schedule, model::AvailabilityMode mode);

}  // namespace didiz::config::resolve
