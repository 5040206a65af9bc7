#pragma once
// The live upstream state of the configured indexes, as the discovery and
// status documents show it.
//
// An upstream-backed index whose ecosystem runtime registered its upstreams
// in the serving core (ServingCore::upstream_health, by index name) gets one
// source report per upstream: its name, its address without credentials or
// query, the kind of credential it currently holds and the state of its
// health cell. The index's aggregate state is "healthy" when some source is
// healthy and none unhealthy, "degraded" when both occur, "unhealthy" when
// only unhealthy ones occur, and "configured" otherwise (no outcome yet, or
// no upstreams).
//
// Thread-safety: reads each cell with an acquiring load and the credential
// snapshot without locks; safe while the send loops write them.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "driver/index_description.hpp"
#include "upstream/credential.hpp"

namespace didiz::driver::state {
struct ServingCore;
}

namespace didiz::driver::discovery {

// One upstream of an upstream-backed index as its runtime holds it.
struct UpstreamHealthEntry {
  std::string name;
  std::string url;  // as configured; redacted when shown
  std::shared_ptr<const upstream::CredentialManager> credentials;  // null: none
  upstream::UpstreamHealthCell health;                             // shared with the client
};

// "configured" (0), "healthy" (1) or "unhealthy" (anything else).
std::string_view upstream_health_label(std::uint8_t cell);

// "none", "basic" or "bearer": the kind of the credential `credentials` holds
// now (null manager or no credential: "none").
std::string_view upstream_auth_kind(const upstream::CredentialManager* credentials);

// One description per configured index in configuration order, computed at
// the core's current time, with the live upstream states filled in. Never fails.
std::vector<IndexDescription> summarize_upstream_health(const state::ServingCore& core);

}  // namespace didiz::driver::discovery
