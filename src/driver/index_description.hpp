#pragma once
// How a configured index is shown in status views and to operators: a flat
// record computed from the resolved configuration alone, with the upstream
// URL stripped of credentials and query (upstream::redact_upstream_url) and
// no token secret or name in it.
//
// Pure functions over plain values; safe from any thread.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "config/resolve/resolved_config.hpp"

namespace didiz::driver {

// One upstream source of an upstream-backed index, with its live state.
struct UpstreamSourceDescription {
  std::string name;
  std::string url;     // redacted
  std::string auth;    // "none", "basic" or "bearer"
  std::string status;  // "configured", "healthy" or "unhealthy"
  friend bool operator==(const UpstreamSourceDescription&, const UpstreamSourceDescription&) = default;
};

struct IndexDescription {
  std::string name;
  std::string route;
  std::string ecosystem;
  std::string kind;  // "cached", "hosted" or "virtual"
  bool uploads = false;
  std::vector<std::string> layers;
  std::optional<std::string> upstream;
  bool offline = false;
  std::optional<std::string> upload_to;
  // Upstream-backed indexes: "configured" here; the live summary
  // (discovery::summarize_upstream_health) sets "healthy", "unhealthy" or
  // "degraded" and the sources. Empty for other kinds.
  std::string upstream_status;
  std::vector<UpstreamSourceDescription> upstream_sources;
};

// One description per index, in configuration order; `now_unix` decides which
// tokens have expired.
std::vector<IndexDescription> describe_indexes(std::span<const config::resolve::ResolvedIndex> indexes,
                                               std::int64_t now_unix);

}  // namespace didiz::driver
