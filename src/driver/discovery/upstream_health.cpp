#include "driver/discovery/upstream_health.hpp"

#include <variant>

#include "driver/state/serving_core.hpp"
#include "upstream/url_helpers.hpp"

namespace didiz::driver::discovery {

std::string_view upstream_health_label(std::uint8_t cell) {
  switch (cell) {
    case upstream::UpstreamHealthCell::kConfigured: return "configured";
    case upstream::UpstreamHealthCell::kHealthy: return "healthy";
    default: return "unhealthy";
  }
}

std::string_view upstream_auth_kind(const upstream::CredentialManager* credentials) {
  if (credentials == nullptr) return "none";
  const auto credential = credentials->current_upstream_credential();
  if (!credential) return "none";
  return std::holds_alternative<upstream::BasicCredential>(*credential) ? "basic" : "bearer";
}

std::vector<IndexDescription> summarize_upstream_health(const state::ServingCore& core) {
  auto descriptions = describe_indexes(core.indexes, core.now_unix());
  if (core.upstream_health.empty()) return descriptions;
  for (auto& d : descriptions) {
    if (d.kind != "cached") continue;
    const auto it = core.upstream_health.find(d.name);
    if (it == core.upstream_health.end()) continue;
    std::vector<UpstreamSourceDescription> sources;
    sources.reserve(it->second.size());
    std::size_t healthy = 0;
    std::size_t unhealthy = 0;
    for (const auto& entry : it->second) {
      UpstreamSourceDescription source{entry.name, upstream::redact_upstream_url(entry.url),
                                       std::string(upstream_auth_kind(entry.credentials.get())),
                                       std::string(upstream_health_label(entry.health.load()))};
      if (source.status == "healthy") ++healthy;
      if (source.status == "unhealthy") ++unhealthy;
      sources.push_back(std::move(source));
    }
    if (healthy != 0 && unhealthy != 0) {
      d.upstream_status = "degraded";
    } else if (healthy != 0) {
      d.upstream_status = "healthy";
    } else if (unhealthy != 0) {
      d.upstream_status = "unhealthy";
    } else {
      d.upstream_status = "configured";
    }
    d.upstream_sources = std::move(sources);
  }
  return descriptions;
}

}  // namespace didiz::driver::discovery
