#pragma once
// The webhook targets of the configured indexes as the server builds them at
// start-up: each target's secret read (inline, or from its variable once), its
// URL, name and events checked. The delivery client is built beside the
// delivery task, not here.
//
// Thread-safety: reads the environment through the given lookup; no state.

#include <set>
#include <string>
#include <vector>

#include "config/resolve/ecosystem.hpp"
#include "config/resolve/resolved_config.hpp"
#include "config/resolve/secret_source.hpp"
#include "core/error.hpp"

namespace didiz::config::resolve {

inline constexpr std::size_t kMinWebhookSecretBytes = 32;

struct WebhookTarget {
  std::string index;
  std::string name;
  std::string url;
  std::string secret;  // never shown in any message or log
  bool accepts_all = false;
  std::set<std::string> events;
};

// Phase one reads every index's secrets, phase two checks every target, in
// configuration order; the first failure is returned.
core::Result<std::vector<WebhookTarget>> build_webhook_targets(std::span<const ResolvedIndex> indexes,
                                                              const ActivatedEcosystems& ecosystems,
                                                              const EnvLookup& env = process_env());

}  // namespace didiz::config::resolve
