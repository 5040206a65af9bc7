// One `[[index]]` entry: route, ecosystem, kind, upstream credentials and trust,
// access tokens, webhooks and credential helpers. Entries are judged one at a
// time; rules between entries apply when the indexes are registered.

#include <algorithm>
#include <set>
#include <utility>

#include "config/resolve/config_error.hpp"
#include "config/resolve/sections.hpp"
#include "core/text/rfc3339.hpp"
#include "core/text/shared_name.hpp"
#include "core/try.hpp"
#include "core/url/host.hpp"

namespace didiz::config::resolve {
namespace {

constexpr std::size_t kMaxHelperItems = 64;
constexpr std::size_t kMaxHelperArgvBytes = 32768;

core::Result<std::shared_ptr<const CredentialExec>> resolve_credential_exec(
    model::RawCredentialExec raw) {
  const auto fail = [](std::string_view reason) { return std::unexpected(core::Error(std::string(reason))); };
  if (raw.argv.empty()) return fail("`credential_exec.argv` must not be empty");
  for (const auto& item : raw.argv) {
    if (item.find('\0') != std::string::npos) return fail("`credential_exec.argv` contains a null byte");
  }
  if (!raw.argv.front().starts_with('/')) return fail("`credential_exec.argv` must start with an absolute executable path");
  std::size_t bytes = 0;
  for (const auto& item : raw.argv) bytes += item.size();
  if (raw.argv.size() > kMaxHelperItems || bytes > kMaxHelperArgvBytes) {
    return fail("`credential_exec.argv` exceeds its item or byte limit");
  }
  if (raw.environment.size() > kMaxHelperItems) return fail("`credential_exec.environment` exceeds its item limit");
  for (const auto& name : raw.environment) {
    if (name.empty() || name.find_first_of(std::string_view("=\0", 2)) != std::string::npos) {
      return fail("`credential_exec.environment` contains an invalid name");
    }
  }
  const std::uint64_t timeout = raw.timeout_secs.value_or(30);
  if (timeout < 1 || timeout > 300) return fail("`credential_exec.timeout_secs` must be between 1 and 300");
  auto exec = std::make_shared<CredentialExec>();
  exec->timeout = Seconds(static_cast<std::int64_t>(timeout));
  exec->argv = std::move(raw.argv);
  exec->environment = std::move(raw.environment);
  exec->anonymous_on_failure = raw.failure == model::RawCredentialFailure::kAnonymous;
  return std::shared_ptr<const CredentialExec>(std::move(exec));
}

core::Result<ResolvedUpstream> resolve_upstream(model::RawUpstream raw) {
  const auto fail = [](std::string_view reason) { return std::unexpected(core::Error(std::string(reason))); };
  for (const auto& host : raw.trusted_hosts) {
    if (host.empty() || !core::url::Host::parse(host, false)) {
      return fail("`trusted_hosts` entries must be hostnames or IP literals");
    }
  }
  auto password = DIDIZ_TRY(select_secret_source(raw.password, raw.password_file, raw.password_env));
  auto token = DIDIZ_TRY(select_secret_source(raw.token, raw.token_file, raw.token_env));
  const bool any_password = raw.password || raw.password_file || raw.password_env;
  const bool any_token = raw.token || raw.token_file || raw.token_env;
  const bool any_refresh_control = raw.credential_refresh_on_unauthorized || raw.credential_failure;

  ResolvedUpstream out;
  if (raw.credential_exec) {
    if (raw.username || any_password || any_token) {
      return fail("`credential_exec` is mutually exclusive with username, password, and token settings");
    }
    if (raw.credential_refresh_secs || any_refresh_control) {
      return fail("`credential_exec` controls its own expiry and failure behavior");
    }
    auto exec = DIDIZ_TRY(resolve_credential_exec(std::move(*raw.credential_exec)));
    out.credential_exec = std::move(exec);
  }
  if (raw.credential_refresh_secs) {
    if (*raw.credential_refresh_secs == 0) return fail("`credential_refresh_secs` must be positive");
    const std::optional<SecretSource>* refreshed = nullptr;
    if (any_token) {
      refreshed = &token;
    } else if (raw.username && any_password) {
      refreshed = &password;
    }
    if (refreshed == nullptr || !refreshed->has_value() || std::holds_alternative<InlineSecret>(**refreshed)) {
      return fail("credential refresh requires `token_file`/`token_env` or `username` with `password_file`/`password_env`");
    }
    out.refresh = CredentialRefresh{Seconds(static_cast<std::int64_t>(std::min<std::uint64_t>(*raw.credential_refresh_secs, INT64_MAX))),
                                    raw.credential_refresh_on_unauthorized.value_or(true),
                                    raw.credential_failure.value_or(model::RawCredentialFailure::kFail)};
  } else if (any_refresh_control) {
    return fail("`credential_refresh_secs` is required for credential refresh controls");
  }
  if (raw.client_cert_file.has_value() != raw.client_key_file.has_value()) {
    return fail("`client_cert_file` and `client_key_file` must be configured together");
  }
  out.name = std::move(raw.name);
  out.url = std::move(raw.url);
  out.artifact_url = std::move(raw.artifact_url);
  out.trusted_hosts = std::move(raw.trusted_hosts);
  out.username = std::move(raw.username);
  out.password = std::move(password);
  out.token = std::move(token);
  out.ca_file = std::move(raw.ca_file);
  out.client_cert_file = std::move(raw.client_cert_file);
  out.client_key_file = std::move(raw.client_key_file);
  return out;
}

core::Result<std::vector<ConfiguredToken>> resolve_tokens(const std::string& index, std::vector<model::RawToken> raw) {
  std::vector<ConfiguredToken> out;
  std::set<std::string> names;
  for (auto& t : raw) {
    const auto fail = [&](std::string_view reason) { return std::unexpected(config_error::token(index, t.name, reason)); };
    if (t.name.empty()) return fail("token name is required");
    if (t.secret && t.secret_file) return fail(kAtMostOneOfTwo);
    if (!t.secret && !t.secret_file) return fail("token needs a `secret` or a `secret_file`");
    if (t.secret && t.secret->empty()) return fail("`secret` must not be empty");
    if (t.actions.empty()) return fail("token needs at least one action");
    std::optional<std::int64_t> expiry;
    if (t.expires_at) {
      auto parsed = core::text::parse_rfc3339(*t.expires_at);
      if (!parsed) return fail("`expires_at` must be an RFC 3339 timestamp, for example 2027-01-01T00:00:00Z");
      expiry = parsed->unix_seconds;
    }
    if (t.resources.empty()) t.resources.push_back("*");
    std::vector<model::TokenAction> actions = t.actions;
    std::sort(actions.begin(), actions.end());
    actions.erase(std::unique(actions.begin(), actions.end()), actions.end());
    if (!names.insert(t.name).second) return fail("duplicate token name");
    SecretSource secret = t.secret ? SecretSource(InlineSecret{std::move(*t.secret)})
                                   : SecretSource(FileSecret{std::move(*t.secret_file)});
    out.push_back(ConfiguredToken{std::move(t.name), std::move(secret), std::move(actions), std::move(t.resources), expiry});
  }
  return out;
}

core::Result<std::vector<ConfiguredWebhook>> resolve_webhooks(std::vector<model::RawWebhook> raw) {
  std::vector<ConfiguredWebhook> out;
  for (auto& w : raw) {
    if (w.name.empty()) return std::unexpected(config_error::webhook(w.name, "webhook name is required"));
    if (w.url.empty()) return std::unexpected(config_error::webhook(w.name, "webhook url is required"));
    const bool inline_secret = w.secret && !w.secret->empty();
    const bool env_secret = w.secret_env && !w.secret_env->empty();
    if ((w.secret && w.secret_env) || inline_secret == env_secret) {
      return std::unexpected(config_error::webhook(w.name, "webhook needs exactly one of `secret` or `secret_env`"));
    }
    ConfiguredWebhook hook{std::move(w.name), std::move(w.url), std::move(w.events), InlineSecret{}};
    if (inline_secret) {
      hook.secret = InlineSecret{std::move(*w.secret)};
    } else {
      hook.secret = EnvSecret{std::move(*w.secret_env)};
    }
    out.push_back(std::move(hook));
  }
  return out;
}

}  // namespace

core::Result<ResolvedIndex> validate_index_entry(model::RawIndex entry, Registrations registrations) {
  const auto fail = [&](std::string_view reason) { return std::unexpected(config_error::index(entry.name, reason)); };
  ResolvedIndex out;
  out.route = entry.route.value_or(entry.name);
  if (!entry.ecosystem) {
    // Without any installed adapter there is no ecosystem to default to.
    if (registrations.empty()) return fail("no ecosystem adapter is installed");
    out.ecosystem = registrations.front()->ecosystem_id();
  } else {
    if (!core::text::parse_lowercase_name(*entry.ecosystem)) return fail("unknown ecosystem");
    const auto match = std::find_if(registrations.begin(), registrations.end(),
                                    [&](const auto* r) { return r->ecosystem_id() == *entry.ecosystem; });
    if (match == registrations.end()) {
      // Name the missing adapter while none is installed at all; with adapters
      // present an unmatched id is simply unknown.
      if (registrations.empty()) return fail("ecosystem " + *entry.ecosystem + " is not installed");
      return fail("unknown ecosystem");
    }
    out.ecosystem = *entry.ecosystem;
  }
  if (entry.write_target && !entry.layers) return fail("`write_target` requires `layers`");
  if (entry.layers && !entry.upstream.empty()) return fail("`layers` and `[[index.upstream]]` are mutually exclusive");
  if (!entry.upstream.empty()) {
    UpstreamBackedIndex kind;
    for (auto& raw : entry.upstream) {
      auto upstream = resolve_upstream(std::move(raw));
      if (!upstream) return fail(upstream.error().message());
      kind.upstreams.push_back(std::move(*upstream));
    }
    kind.fallback = entry.fallback.value_or(true);
    kind.offline = entry.offline.value_or(false);
    kind.protected_ = std::move(entry.protected_);
    kind.pins = std::move(entry.pins);
    out.kind = std::move(kind);
  } else {
    if (entry.fallback || !entry.protected_.empty() || !entry.pins.empty()) {
      return fail("`fallback`, `protected`, and `pins` require `[[index.upstream]]`");
    }
    if (entry.layers) {
      out.kind = VirtualIndex{std::move(*entry.layers), std::move(entry.write_target)};
    } else if (entry.hosted.value_or(false)) {
      out.kind = HostedIndex{entry.volatile_.value_or(true)};
    } else {
      return fail("index needs one of `[[index.upstream]]`, `hosted`, or `layers`");
    }
  }
  auto tokens = DIDIZ_TRY(resolve_tokens(entry.name, std::move(entry.access_token)));
  auto webhooks = DIDIZ_TRY(resolve_webhooks(std::move(entry.webhook)));
  out.name = std::move(entry.name);
  out.tokens = std::move(tokens);
  out.webhooks = std::move(webhooks);
  out.anonymous_read = entry.anonymous_read;
  out.policy = std::move(entry.policy);
  out.settings = std::move(entry.settings);
  out.upstream_concurrency = entry.upstream_concurrency;
  out.prefetch = std::move(entry.prefetch);
  return out;
}

}  // namespace didiz::config::resolve
