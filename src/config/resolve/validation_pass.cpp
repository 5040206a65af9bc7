// The checks over the finished configuration: cache timing, `[auth]` keys the
// active ecosystems claim, login provider identities and grants, distributed
// jobs, blob durability and the node's identities against the roster.

#include <algorithm>
#include <set>

#include "config/resolve/config_error.hpp"
#include "config/resolve/resolve.hpp"
#include "config/resolve/sections.hpp"
#include "core/try.hpp"

namespace didiz::config::resolve {
namespace {

using model::AvailabilityMode;

bool names_index(const ResolvedConfig& config, const std::string& name) {
  return std::any_of(config.indexes.begin(), config.indexes.end(), [&](const auto& i) { return i.name == name; });
}

const DcMember* local_member(const ResolvedConfig& config) {
  const auto& identity = config.node_identity ? config.node_identity : config.writer_identity;
  if (!identity || !config.availability.members) return nullptr;
  for (const auto& m : *config.availability.members) {
    if (m.node == *identity) return &m;
  }
  return nullptr;
}

bool is_replica(const ResolvedConfig& config) {
  return config.availability.replication && std::holds_alternative<ReplicaRole>(*config.availability.replication);
}

core::Status check_distributed_jobs(const ResolvedConfig& config) {
  const auto& schedule = config.jobs.schedule;
  const auto first = std::find_if(schedule.begin(), schedule.end(),
                                  [](const auto& j) { return is_distributed_job_kind(j.kind_name()); });
  if (first == schedule.end()) return {};
  const auto position = static_cast<std::size_t>(first - schedule.begin());
  if (config.availability.mode == AvailabilityMode::kNone || is_replica(config)) {
    return std::unexpected(config_error::jobs(position, "distributed jobs require a primary availability node"));
  }
  const DcMember* local = local_member(config);
  if (local == nullptr) {
    return std::unexpected(config_error::jobs(position, "distributed jobs require a local member roster"));
  }
  const bool s3 = std::holds_alternative<S3Config>(config.blob);
  for (std::size_t i = 0; i < schedule.size(); ++i) {
    const std::string kind = schedule[i].kind_name();
    if ((kind == "dc_copy" || kind == "placement_reconcile") && s3) {
      return std::unexpected(config_error::jobs(i, "copy and placement jobs require filesystem blob storage"));
    }
    if (kind == "dc_copy") {
      const auto& members = *config.availability.members;
      const bool remote = std::any_of(members.begin(), members.end(), [&](const auto& m) { return m.dc != local->dc; });
      if (!remote) return std::unexpected(config_error::jobs(i, "`dc_copy` requires a remote datacenter"));
    }
  }
  return {};
}

core::Status check_identities_and_roster(const ResolvedConfig& config) {
  const auto& availability = config.availability;
  const AvailabilityMode mode = availability.mode;
  const auto on_roster = [&](const std::string& node) {
    return std::any_of(availability.members->begin(), availability.members->end(),
                       [&](const auto& m) { return m.node == node; });
  };
  if (availability.members) {
    for (const auto& m : *availability.members) {
      DIDIZ_TRY_VOID(resolve_member_address(m.address));
    }
  }
  if (mode != AvailabilityMode::kNone && !availability.members &&
      availability.write_ack.policy != model::WriteAckPolicy::kLocal) {
    return std::unexpected(
        config_error::availability("`write_ack.policy` stronger than `local` requires `[[availability.member]]`"));
  }
  if (!config.writer_identity) {
    if (mode != AvailabilityMode::kNone && (is_replica(config) || config.read_only)) {
      return std::unexpected(config_error::writer_identity("required in read replica mode"));
    }
  } else {
    if (is_blank(*config.writer_identity)) return std::unexpected(config_error::writer_identity("must not be blank"));
    if (mode == AvailabilityMode::kNone) {
      return std::unexpected(config_error::writer_identity("requires `dc` or `ha` availability"));
    }
    if (availability.members && !on_roster(*config.writer_identity)) {
      return std::unexpected(
          config_error::writer_identity("`writer_identity` must name a configured `[[availability.member]]`"));
    }
  }
  if (config.node_identity) {
    if (mode != AvailabilityMode::kHa) {
      return std::unexpected(config_error::availability("`node_identity` requires `ha` mode"));
    }
    if (availability.members && !on_roster(*config.node_identity)) {
      return std::unexpected(
          config_error::availability("`node_identity` must name a configured `[[availability.member]]`"));
    }
  }
  return {};
}

template <class Provider>
core::Status check_grants(const ResolvedConfig& config, const Provider& provider,
                          core::Error (*error)(std::string_view, std::string_view)) {
  for (const auto& grant : provider.group_mapping) {
    if (grant.repository && !names_index(config, *grant.repository)) {
      return std::unexpected(error(provider.id, "group mapping repository must name a configured index"));
    }
  }
  return {};
}

}  // namespace

core::Status validate_auth_and_blob_config(const ResolvedConfig& config, const ActivatedEcosystems& ecosystems) {
  if (config.cache_ttl_secs < 0) {
    return std::unexpected(config_error::cache_timing("cache_ttl_secs", config.cache_ttl_secs));
  }
  if (config.max_stale_secs < 0) {
    return std::unexpected(config_error::cache_timing("max_stale_secs", config.max_stale_secs));
  }
  // Beyond these the hot cache's expiry instant and the admission
  // semaphores' permit counts would overflow.
  if (config.cache_ttl_secs > kMaxCacheTtlSecs) {
    return std::unexpected(config_error::setting(
        "cache_ttl_secs", "must be at most " + std::to_string(kMaxCacheTtlSecs) + " seconds (1,000 years), got " +
                              std::to_string(config.cache_ttl_secs)));
  }
  for (const auto& index : config.indexes) {
    if (index.upstream_concurrency && index.upstream_concurrency->value > kMaxUpstreamConcurrency) {
      return std::unexpected(config_error::setting(
          "upstream_concurrency", "of index " + index.name + " must be at most " +
                                      std::to_string(kMaxUpstreamConcurrency) + ", got " +
                                      std::to_string(index.upstream_concurrency->value)));
    }
  }
  std::set<std::string> claimed;
  for (const auto* registration : ecosystems.active) {
    for (auto& key : registration->auth_keys()) claimed.insert(std::move(key));
  }
  for (const auto& entry : config.auth.extensions.entries()) {
    if (!claimed.contains(entry.key)) {
      return std::unexpected(config_error::plugin("auth: unknown field `" + entry.key + "`"));
    }
  }
  for (const auto* registration : ecosystems.active) {
    core::codec::TomlTable owned;
    for (const auto& key : registration->auth_keys()) {
      if (const auto* entry = config.auth.extensions.find(key)) owned.insert(*entry);
    }
    AuthExtensionInput input{owned, config.indexes, config.auth.token_ttl_secs, config.auth.signing_key.has_value()};
    if (auto failure = registration->validate_auth(input)) return std::unexpected(config_error::plugin(*failure));
  }
  std::set<std::string> ldap_ids;
  for (const auto& provider : config.auth.ldap_providers) {
    if (!ldap_ids.insert(provider.id).second) {
      return std::unexpected(config_error::ldap_provider(provider.id, "provider IDs must be unique"));
    }
    if (auto s = check_grants(config, provider, &config_error::ldap_provider); !s) return s;
  }
  if (!config.auth.oidc_providers.empty() && !config.auth.signing_key) {
    return std::unexpected(config_error::auth("`signing_key` is required when OIDC login providers are configured"));
  }
  std::set<std::string> oidc_ids;
  for (const auto& provider : config.auth.oidc_providers) {
    if (!oidc_ids.insert(provider.id).second) {
      return std::unexpected(config_error::oidc_provider(provider.id, "provider IDs must be unique"));
    }
    if (provider.id == "password") {
      return std::unexpected(config_error::oidc_provider(provider.id, "`password` is reserved for local sign-in"));
    }
    if (auto s = check_grants(config, provider, &config_error::oidc_provider); !s) return s;
  }
  if (auto s = check_none_mode_jobs(config.jobs.schedule, config.availability.mode); !s) return s;
  if (auto s = check_distributed_jobs(config); !s) return s;
  if (config.availability.mode != AvailabilityMode::kNone) {
    if (const auto* s3 = std::get_if<S3Config>(&config.blob)) {
      const std::string_view mode = mode_name(config.availability.mode);
      if (!s3->conditional_writes) {
        return std::unexpected(config_error::durability(mode, "conditional create-if-absent writes"));
      }
      if (!s3->checksum_writes) return std::unexpected(config_error::durability(mode, "checksum-validated writes"));
    }
  }
  return check_identities_and_roster(config);
}

std::string_view mode_name(model::AvailabilityMode mode) {
  switch (mode) {
    case AvailabilityMode::kNone: return "none";
    case AvailabilityMode::kDc: return "dc";
    case AvailabilityMode::kHa: return "ha";
  }
  return "none";
}

}  // namespace didiz::config::resolve
