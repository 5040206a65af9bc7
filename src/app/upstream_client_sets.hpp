#pragma once
// The upstream client set of one upstream-backed index: every upstream entry
// (the primary, then the fallbacks, in configuration order) with the client
// of its URL (and of its artifact URL when one is set), over the entry's
// credential source and TLS material, and the index's pins over them.
//
// The route check (entry names present and unique, pin keys non-empty, every
// pin naming an entry) runs whether or not clients are built, so a broken
// route refuses the configuration at start-up even on a node that never
// fetches.
//
// Thread-safety: start-up computation; the answered set is immutable and
// safe to share.

#include <memory>
#include <string_view>
#include <vector>

#include "app/credential_sources.hpp"
#include "config/resolve/resolved_config.hpp"
#include "core/error.hpp"
#include "driver/discovery/upstream_health.hpp"
#include "upstream/client.hpp"
#include "upstream/routes.hpp"

namespace didiz::app {

// The TLS material of one upstream entry of index `index_name`: its CA
// bundle and its client identity. Fails with "index <name> requires both
// upstream client certificate and private key files" when only one of the
// two identity files is set, and under "load upstream TLS material for index
// <name>" when a file cannot be read or parsed.
core::Result<std::shared_ptr<const upstream::UpstreamTlsMaterial>> read_upstream_entry_tls(
    std::string_view index_name, const config::resolve::ResolvedUpstream& entry);

struct IndexUpstreamClients {
  // Sources in configuration order, each with its clients (none when built
  // without a runtime); pin keys and protected names as written.
  std::shared_ptr<const upstream::UpstreamRoutes> routes;
  // One health entry per source, sharing the health cell of its URL client;
  // empty when built without a runtime.
  std::vector<driver::discovery::UpstreamHealthEntry> health;
};

// Builds the client set of `index`, which must be upstream-backed and whose
// every entry must have a source in `credentials`. `runtime` null: checks
// the route and reads the TLS material, builds no client. Fails with the
// route's error under "build upstream clients for index <name>", with the
// TLS errors above, or with a client's error under "build cached index
// <name> with upstream <redacted URL>".
core::Result<IndexUpstreamClients> build_index_upstream_clients(const config::resolve::ResolvedIndex& index,
                                                                const CredentialSources& credentials,
                                                                const upstream::UpstreamRuntime* runtime);

}  // namespace didiz::app
