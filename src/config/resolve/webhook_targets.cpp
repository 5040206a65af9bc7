#include "config/resolve/webhook_targets.hpp"

#include <algorithm>

#include "core/text/utf8.hpp"
#include "core/url/url.hpp"

namespace didiz::config::resolve {
namespace {

struct Collected {
  WebhookTarget target;
  std::vector<std::string> configured_events;
  std::vector<std::string> known_events;
};

bool is_event_name(std::string_view name) {
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
  });
}

}  // namespace

core::Result<std::vector<WebhookTarget>> build_webhook_targets(std::span<const ResolvedIndex> indexes,
                                                              const ActivatedEcosystems& ecosystems,
                                                              const EnvLookup& env) {
  std::vector<Collected> collected;
  for (const auto& index : indexes) {
    if (index.webhooks.empty()) continue;
    const EcosystemRegistration* adapter = ecosystems.find(index.ecosystem);
    if (adapter == nullptr) {
      return std::unexpected(core::Error("ecosystem " + index.ecosystem + " is not installed")
                                 .context("resolve webhook events for " + index.name));
    }
    const std::vector<std::string> known = adapter->webhook_events();
    for (const auto& hook : index.webhooks) {
      Collected c{WebhookTarget{index.name, hook.name, hook.url, {}, false, {}}, hook.events, known};
      if (const auto* inline_secret = std::get_if<InlineSecret>(&hook.secret)) {
        c.target.secret = inline_secret->text;
      } else {
        const auto& var = std::get<EnvSecret>(hook.secret).var;
        auto value = env(var);
        if (!value || !core::text::is_valid_utf8(*value)) {
          return std::unexpected(
              core::Error(value ? "environment variable not valid unicode" : "environment variable not found")
                  .context("read webhook secret env var " + var + " for target " + hook.name));
        }
        c.target.secret = std::move(*value);
      }
      collected.push_back(std::move(c));
    }
  }
  std::vector<WebhookTarget> targets;
  std::set<std::pair<std::string, std::string>> seen;
  for (auto& c : collected) {
    auto& t = c.target;
    if (t.name.empty()) return core::fail("webhook target name is empty on index " + t.index);
    if (t.secret.size() < kMinWebhookSecretBytes) {
      return core::fail("webhook target " + t.name + " on index " + t.index + " secret must contain at least " +
                        std::to_string(kMinWebhookSecretBytes) + " bytes");
    }
    if (!seen.emplace(t.index, t.name).second) {
      return core::fail("duplicate webhook target " + t.name + " on index " + t.index);
    }
    auto url = core::url::Url::parse(t.url);
    if (!url) return core::fail("webhook target URL " + t.url + " is invalid: " + url.error().message());
    if (url->scheme() != "http" && url->scheme() != "https") {
      return core::fail("webhook target URL " + t.url + " must use http or https");
    }
    if (url->has_credentials() || url->query() || url->fragment()) {
      return core::fail("webhook target URL " + t.url + " must not include credentials, query, or fragment");
    }
    for (const auto& event : c.configured_events) {
      if (!is_event_name(event) || std::find(c.known_events.begin(), c.known_events.end(), event) == c.known_events.end()) {
        return core::fail("unknown webhook event " + event);
      }
      t.events.insert(event);
    }
    t.accepts_all = c.configured_events.empty();
    targets.push_back(std::move(t));
  }
  return targets;
}

}  // namespace didiz::config::resolve
