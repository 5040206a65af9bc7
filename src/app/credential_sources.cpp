// g++ 12 mistakes Asio's recycled coroutine-frame allocator for a mismatched
// new/delete pair in every coroutine here; the pairing is Asio's own.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "app/credential_sources.hpp"

#include <fmt/format.h>

#include <chrono>
#include <variant>

#include "config/resolve/secret_source.hpp"
#include "core/async/semaphore.hpp"
#include "core/invariant.hpp"
#include "core/try.hpp"
#include "core/url/url.hpp"
#include "upstream/helper.hpp"
#include "upstream/url_helpers.hpp"

namespace didiz::app {
namespace {

namespace resolve = config::resolve;

// The default port of the schemes a netrc key may carry one for.
std::optional<std::uint16_t> netrc_default_port(std::string_view scheme) {
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

// Every message of the chain, outermost first, joined by ": ".
std::string joined_chain(const core::Error& error) {
  std::string out;
  for (const auto& message : error.chain()) {
    if (!out.empty()) out += ": ";
    out += message;
  }
  return out;
}

// Re-reads the entry's static secrets on the blocking pool; the credential
// lives for the refresh period.
class StaticCredentialReload final : public upstream::CredentialLoader {
 public:
  StaticCredentialReload(std::string index_name, resolve::ResolvedUpstream settings,
                         std::shared_ptr<core::async::BlockingPool> pool, std::chrono::nanoseconds period)
      : index_name_(std::move(index_name)),
        settings_(std::make_shared<const resolve::ResolvedUpstream>(std::move(settings))),
        pool_(std::move(pool)),
        period_(period) {}

  boost::asio::awaitable<std::expected<upstream::LoadedCredential, upstream::CredentialError>> load() override {
    auto settings = settings_;
    auto read = [settings] { return read_upstream_credentials(*settings); };
    auto handle = pool_->spawn(std::move(read));
    auto outcome = co_await handle.join();
    if (!outcome) core::invariant_failed("a directly awaited credential task cannot be cancelled");
    core::Result<std::optional<upstream::UpstreamCredential>>& credential = *outcome;
    if (!credential) {
      co_return std::unexpected(
          upstream::CredentialError(fmt::format("index {}: {}", index_name_, joined_chain(credential.error()))));
    }
    if (!*credential) {
      // Validation requires a token or a user name with a password for a
      // re-read entry, so this only happens when a source now reads as absent.
      co_return std::unexpected(
          upstream::CredentialError(fmt::format("index {}: the upstream credentials are not configured", index_name_)));
    }
    co_return upstream::LoadedCredential{std::move(**credential), period_};
  }

 private:
  std::string index_name_;
  std::shared_ptr<const resolve::ResolvedUpstream> settings_;
  std::shared_ptr<core::async::BlockingPool> pool_;
  std::chrono::nanoseconds period_;
};

core::Result<std::shared_ptr<upstream::UpstreamCredentialSource>> helper_source(
    std::string_view index_name, const resolve::ResolvedUpstream& settings) {
  auto request = upstream::build_helper_request(settings.url);
  if (!request) {
    return std::unexpected(core::Error(request.error().message(), "upstream.credential_helper_origin")
                               .context(fmt::format("configure the credential helper of index {}", index_name)));
  }
  const resolve::CredentialExec& exec = *settings.credential_exec;
  auto command = std::make_shared<upstream::CredentialHelperCommand>();
  command->timeout = exec.timeout;
  command->argv = exec.argv;
  command->environment = exec.environment;
  command->anonymous_on_failure = exec.anonymous_on_failure;
  return upstream::credential_helper_manager(std::move(command), std::move(*request));
}

}  // namespace

core::Result<std::vector<std::string>> netrc_candidate_keys(std::string_view url) {
  const core::url::Url parsed = DIDIZ_TRY(core::url::Url::parse(url));
  const std::string& scheme = parsed.scheme();
  const std::string host(parsed.host_str());
  const std::string origin = parsed.origin().serialize();
  const std::optional<std::uint16_t> explicit_port = parsed.port();
  const std::optional<std::uint16_t> port = explicit_port ? explicit_port : netrc_default_port(scheme);

  std::vector<std::string> keys;
  if (port) {
    keys.push_back(fmt::format("{}://{}:{}", scheme, host, *port));
    keys.push_back(origin);
    keys.push_back(fmt::format("{}:{}", host, *port));
    if (!explicit_port) {
      keys.push_back(host);
      if (host.size() > 1 && host.front() == '[' && host.back() == ']') keys.push_back(host.substr(1, host.size() - 2));
    }
  } else {
    keys.push_back(origin);
  }
  keys.emplace_back("default");
  return keys;
}

core::Result<std::optional<upstream::UpstreamCredential>> match_netrc_credentials(const upstream::Netrc& netrc,
                                                                                   std::string_view url) {
  auto keys = netrc_candidate_keys(url);
  if (!keys) {
    return std::unexpected(std::move(keys.error())
                               .context(fmt::format("match netrc credentials for {}", upstream::redact_upstream_url(url))));
  }
  if (netrc.machines.empty()) return std::optional<upstream::UpstreamCredential>();
  for (const std::string& key : *keys) {
    const upstream::NetrcMachine* found = nullptr;
    for (const auto& machine : netrc.machines) {
      // The file's `default` entry answers the key "default" only.
      const std::string_view name = machine.name.empty() ? std::string_view("default") : machine.name;
      if (name == key) {
        found = &machine;
        break;
      }
    }
    if (found == nullptr) continue;
    const std::string login = found->login.value_or("");
    const std::string password = found->password.value_or("");
    if (login.empty() && password.empty()) return std::optional<upstream::UpstreamCredential>();
    return std::optional<upstream::UpstreamCredential>(upstream::BasicCredential{login, password});
  }
  return std::optional<upstream::UpstreamCredential>();
}

core::Result<std::optional<upstream::UpstreamCredential>> read_upstream_credentials(
    const resolve::ResolvedUpstream& settings) {
  std::optional<std::string> token;
  std::optional<std::string> password;
  if (settings.token) token = DIDIZ_TRY(resolve::read_secret_source(*settings.token));
  if (settings.password) password = DIDIZ_TRY(resolve::read_secret_source(*settings.password));
  if (token) return std::optional<upstream::UpstreamCredential>(upstream::BearerCredential{std::move(*token)});
  if (settings.username && password) {
    return std::optional<upstream::UpstreamCredential>(upstream::BasicCredential{*settings.username, std::move(*password)});
  }
  return std::optional<upstream::UpstreamCredential>();
}

core::Result<std::shared_ptr<upstream::UpstreamCredentialSource>> configure_credential_helper(
    std::string_view index_name, const resolve::ResolvedUpstream& settings, const upstream::Netrc* netrc,
    std::shared_ptr<core::async::BlockingPool> pool) {
  if (settings.credential_exec) return helper_source(index_name, settings);

  auto credential = read_upstream_credentials(settings);
  if (!credential) {
    return std::unexpected(std::move(credential.error())
                               .context(fmt::format("read the upstream credentials of index {}", index_name)));
  }
  if (!*credential && netrc != nullptr) *credential = DIDIZ_TRY(match_netrc_credentials(*netrc, settings.url));

  if (!settings.refresh) return upstream::CredentialManager::fixed(std::move(*credential));

  const resolve::CredentialRefresh& refresh = *settings.refresh;
  const std::chrono::nanoseconds period = refresh.period;
  upstream::RefreshPolicy policy;
  policy.retry_interval = period;
  policy.refresh_on_unauthorized = refresh.on_unauthorized;
  policy.anonymous_on_failure = refresh.failure == config::model::RawCredentialFailure::kAnonymous;
  auto loader = std::make_shared<StaticCredentialReload>(std::string(index_name), settings, std::move(pool), period);
  return upstream::CredentialManager::reloading(std::move(loader), policy, std::move(*credential), period);
}

core::Result<CredentialSources> build_credential_sources(std::span<const resolve::ResolvedIndex> indexes,
                                                         const upstream::Netrc* netrc,
                                                         std::shared_ptr<core::async::BlockingPool> pool) {
  CredentialSources sources;
  for (const auto& index : indexes) {
    const auto* backed = std::get_if<resolve::UpstreamBackedIndex>(&index.kind);
    if (backed == nullptr) continue;
    for (const auto& entry : backed->upstreams) {
      auto source = DIDIZ_TRY(configure_credential_helper(index.name, entry, netrc, pool));
      sources.insert_or_assign(CredentialSourceKey{index.name, entry.name}, std::move(source));
    }
  }
  return sources;
}

}  // namespace didiz::app
