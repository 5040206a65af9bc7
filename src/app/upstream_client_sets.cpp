#include "app/upstream_client_sets.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <optional>
#include <utility>

#include "core/invariant.hpp"
#include "core/try.hpp"
#include "upstream/url_helpers.hpp"

namespace didiz::app {

namespace resolve = config::resolve;

core::Result<std::shared_ptr<const upstream::UpstreamTlsMaterial>> read_upstream_entry_tls(
    std::string_view index_name, const resolve::ResolvedUpstream& entry) {
  if (entry.client_cert_file.has_value() != entry.client_key_file.has_value()) {
    return core::fail(
        fmt::format("index {} requires both upstream client certificate and private key files", index_name),
        "app.upstream_identity");
  }
  std::optional<std::pair<std::filesystem::path, std::filesystem::path>> identity;
  if (entry.client_cert_file) identity.emplace(*entry.client_cert_file, *entry.client_key_file);
  auto material = upstream::read_upstream_tls_material(entry.ca_file, identity);
  if (!material) {
    return std::unexpected(
        material.error().to_error().context(fmt::format("load upstream TLS material for index {}", index_name)));
  }
  return std::make_shared<const upstream::UpstreamTlsMaterial>(std::move(*material));
}

namespace {

core::Result<std::shared_ptr<const upstream::UpstreamRoutes>> route_over(
    std::string_view index_name, std::vector<upstream::UpstreamSource> sources,
    const resolve::UpstreamBackedIndex& backed) {
  auto routes = upstream::UpstreamRoutes::build(std::move(sources), backed.protected_, backed.pins, {});
  if (!routes) {
    return std::unexpected(core::Error(routes.error().message(), "app.upstream_route")
                               .context(fmt::format("build upstream clients for index {}", index_name)));
  }
  return std::make_shared<const upstream::UpstreamRoutes>(std::move(*routes));
}

core::Result<upstream::UpstreamClient> client_for(std::string_view index_name, const upstream::UpstreamRuntime& runtime,
                                                  std::string_view url, const resolve::ResolvedUpstream& entry,
                                                  const std::shared_ptr<upstream::UpstreamCredentialSource>& source,
                                                  const upstream::UpstreamTlsMaterial& tls) {
  auto client = upstream::build_upstream_client(runtime, url, source, tls, entry.url, entry.trusted_hosts);
  if (!client) {
    return std::unexpected(client.error().to_error().context(
        fmt::format("build cached index {} with upstream {}", index_name, upstream::redact_upstream_url(url))));
  }
  return std::move(*client);
}

}  // namespace

core::Result<IndexUpstreamClients> build_index_upstream_clients(const resolve::ResolvedIndex& index,
                                                                const CredentialSources& credentials,
                                                                const upstream::UpstreamRuntime* runtime) {
  const auto& backed = std::get<resolve::UpstreamBackedIndex>(index.kind);
  // The route first: a misnamed pin is a configuration fault whatever the
  // entries' files hold.
  std::vector<upstream::UpstreamSource> names;
  for (const auto& entry : backed.upstreams) names.push_back({entry.name, {}});
  DIDIZ_TRY_VOID(route_over(index.name, std::move(names), backed));

  IndexUpstreamClients out;
  std::vector<upstream::UpstreamSource> sources;
  for (const auto& entry : backed.upstreams) {
    auto source = credentials.find(CredentialSourceKey{index.name, entry.name});
    if (source == credentials.end()) core::invariant_failed("every upstream entry has a credential source");
    const auto tls = DIDIZ_TRY(read_upstream_entry_tls(index.name, entry));
    upstream::UpstreamSource built{entry.name, {}};
    if (runtime) {
      built.clients.push_back(DIDIZ_TRY(client_for(index.name, *runtime, entry.url, entry, source->second, *tls)));
      out.health.push_back({entry.name, entry.url, source->second, built.clients.front().health});
      if (entry.artifact_url) {
        built.clients.push_back(
            DIDIZ_TRY(client_for(index.name, *runtime, *entry.artifact_url, entry, source->second, *tls)));
      }
    }
    sources.push_back(std::move(built));
  }
  out.routes = DIDIZ_TRY(route_over(index.name, std::move(sources), backed));
  return out;
}

}  // namespace didiz::app
