// The merge pass: one layer over the configuration resolved so far.

#include <utility>

#include "config/resolve/config_error.hpp"
#include "config/resolve/resolve.hpp"
#include "config/resolve/sections.hpp"
#include "core/try.hpp"

namespace didiz::config::resolve {
namespace {

template <class T, class U>
void take(T& target, std::optional<U>& value) {
  if (value) target = std::move(*value);
}

void merge_route_limit(RouteLimit& target, const std::optional<model::PartialRouteLimit>& layer) {
  if (!layer) return;
  if (layer->requests) target.requests = *layer->requests;
  if (layer->window_secs) target.window_secs = *layer->window_secs;
}

}  // namespace

ResolvedConfig default_config(Registrations registrations) {
  ResolvedConfig config;
  for (const auto* registration : registrations) {
    const std::string ecosystem = registration->ecosystem_id();
    for (auto& declared : registration->default_indexes()) {
      ResolvedIndex index;
      index.name = std::move(declared.name);
      index.route = std::move(declared.route);
      index.ecosystem = ecosystem;
      if (auto* upstream = std::get_if<DeclaredUpstream>(&declared.kind)) {
        ResolvedUpstream primary;
        primary.name = "primary";
        primary.url = std::move(upstream->url);
        index.kind = UpstreamBackedIndex{{std::move(primary)}, true, false, {}, {}};
      } else if (std::holds_alternative<DeclaredHosted>(declared.kind)) {
        index.kind = HostedIndex{};
      } else {
        auto& v = std::get<DeclaredVirtual>(declared.kind);
        index.kind = VirtualIndex{std::move(v.layers), std::move(v.write_target)};
      }
      config.indexes.push_back(std::move(index));
    }
  }
  return config;
}

core::Result<ResolvedConfig> validate_config(ResolvedConfig current, model::PartialConfig layer,
                                             Registrations registrations) {
  // The system reads a host name up to its first NUL: "127.0.0.1\0.evil" would
  // listen on 127.0.0.1 while the file says something else.
  if (layer.host && layer.host->find('\0') != std::string::npos) {
    return std::unexpected(config_error::setting("host", "must not contain a NUL character"));
  }
  // An empty data directory would only fail later, in whichever command first
  // touches it, with the system's bare "Invalid argument".
  if (layer.data_dir && layer.data_dir->empty()) {
    return std::unexpected(config_error::setting("data_dir", "must not be empty"));
  }
  take(current.host, layer.host);
  take(current.port, layer.port);
  take(current.data_dir, layer.data_dir);
  if (layer.writer_identity) current.writer_identity = std::move(layer.writer_identity);
  if (layer.node_identity) current.node_identity = std::move(layer.node_identity);
  take(current.offline, layer.offline);
  take(current.read_only, layer.read_only);
  take(current.cache_ttl_secs, layer.cache_ttl_secs);
  take(current.hot_cache_bytes, layer.hot_cache_bytes);
  take(current.max_stale_secs, layer.max_stale_secs);
  if (layer.netrc) current.netrc = std::move(layer.netrc);
  if (layer.usage_retention_days) current.usage_retention_days = layer.usage_retention_days;

  if (layer.index) {
    std::vector<ResolvedIndex> indexes;
    for (auto& raw : *layer.index) {
      indexes.push_back(DIDIZ_TRY(validate_index_entry(std::move(raw), registrations)));
    }
    current.indexes = std::move(indexes);
  }
  if (layer.tls || layer.acme) {
    current.tls = DIDIZ_TRY(resolve_tls(layer.tls, layer.acme));
  }
  if (layer.log) {
    take(current.log.level, layer.log->level);
    take(current.log.format, layer.log->format);
    take(current.log.sink, layer.log->sink);
    if (layer.log->file) current.log.file = std::move(layer.log->file);
  }
  if (layer.rate_limit) {
    auto& r = *layer.rate_limit;
    take(current.rate_limit.enabled, r.enabled);
    take(current.rate_limit.max_clients, r.max_clients);
    take(current.rate_limit.trusted_proxies, r.trusted_proxies);
    merge_route_limit(current.rate_limit.listing, r.listing);
    merge_route_limit(current.rate_limit.metadata, r.metadata);
    merge_route_limit(current.rate_limit.artifact, r.artifact);
    merge_route_limit(current.rate_limit.upload, r.upload);
    merge_route_limit(current.rate_limit.admin, r.admin);
    merge_route_limit(current.rate_limit.authentication, r.authentication);
  }
  // The token lifetime rule runs on every layer, with or without `[auth]`.
  DIDIZ_TRY_VOID(merge_auth(current.auth, layer.auth ? std::move(*layer.auth) : model::PartialAuthConfig{}));
  if (layer.availability) {
    current.availability = DIDIZ_TRY(resolve_availability(std::move(*layer.availability)));
  }
  if (layer.blob) {
    current.blob = DIDIZ_TRY(resolve_blob(std::move(*layer.blob)));
  }
  if (layer.jobs) {
    take(current.jobs.mode, layer.jobs->mode);
    if (layer.jobs->schedule) {
      current.jobs.schedule = DIDIZ_TRY(resolve_job_schedule(std::move(*layer.jobs->schedule),
                                                             current.availability.mode != model::AvailabilityMode::kNone,
                                                             current.indexes, registrations));
    }
  }
  DIDIZ_TRY_VOID(check_none_mode_jobs(current.jobs.schedule, current.availability.mode));
  return current;
}

}  // namespace didiz::config::resolve
