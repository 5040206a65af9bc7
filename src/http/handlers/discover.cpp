#include "http/handlers/discover.hpp"

#include <algorithm>

#include "core/codec/json_writer.hpp"
#include "driver/discovery/index_discovery.hpp"
#include "driver/discovery/upstream_health.hpp"

namespace didiz::http::handlers {

using core::http::Request;
using core::http::Response;

namespace {

Response json(std::uint16_t status, std::string body) {
  Response r{status, {}, std::move(body)};
  r.headers.set("content-type", "application/json");
  return r;
}

void append_url(std::string& out, const std::optional<driver::BaseUrl>& base, std::string_view path) {
  std::string url;
  if (base) url = base->origin + base->path_prefix;
  url += path;
  core::codec::append_json_string(out, url);
}

void append_member(std::string& out, std::string_view key, std::string_view value, bool first = false) {
  if (!first) out += ',';
  core::codec::append_json_string(out, key);
  out += ':';
  core::codec::append_json_string(out, value);
}

}  // namespace

std::optional<driver::BaseUrl> external_base(std::span<const config::model::IpNetwork> trusted_proxies,
                                             const Request& request) {
  const bool trusted = request.peer && driver::is_trusted_proxy(trusted_proxies, request.peer->address);
  return driver::request_base_url(request.headers, request.target, trusted);
}

std::string discovery_index_entry(const driver::state::AppState& state, const driver::IndexDescription& d,
                                  const std::optional<driver::BaseUrl>& base) {
  const auto& installed = state.ecosystems();
  if (std::find(installed.begin(), installed.end(), d.ecosystem) != installed.end()) {
    if (auto discovery = driver::discovery::as_index_discovery(state.discovery_for_ecosystem(d.ecosystem))) {
      return discovery->index_discovery_document(d, base);
    }
  }
  std::string out = "{";
  append_member(out, "ecosystem", d.ecosystem, true);
  append_member(out, "kind", d.kind);
  append_member(out, "name", d.name);
  append_member(out, "route", d.route);
  out += '}';
  return out;
}

Response serve_discovery_document(const driver::state::AppState& state,
                                  std::span<const config::model::IpNetwork> trusted_proxies, const Request& request,
                                  std::string_view version) {
  const auto base = external_base(trusted_proxies, request);
  const auto& core = *state.core();
  std::string out = "{\"indexes\":[";
  bool first = true;
  for (const auto& d : driver::discovery::summarize_upstream_health(core)) {
    if (!first) out += ',';
    first = false;
    out += discovery_index_entry(state, d, base);
  }
  out += "],\"urls\":{";
  static constexpr std::pair<std::string_view, std::string_view> kUrls[] = {
      {"api", "/+api"},     {"health", "/+health"}, {"openapi", "/api-docs/openapi.json"}, {"readiness", "/+ready"},
      {"stats", "/+stats"}, {"status", "/+status"}, {"web", "/"}};
  first = true;
  for (const auto& [key, path] : kUrls) {
    if (!first) out += ',';
    first = false;
    core::codec::append_json_string(out, key);
    out += ':';
    append_url(out, base, path);
  }
  out += "},";
  out += "\"version\":";
  core::codec::append_json_string(out, version);
  out += '}';
  return json(200, std::move(out));
}

Response index_discovery_document(const driver::state::AppState& state,
                                  std::span<const config::model::IpNetwork> trusted_proxies, std::size_t index,
                                  const Request& request, std::string_view version) {
  const auto& core = *state.core();
  const auto base = external_base(trusted_proxies, request);
  const auto descriptions = driver::discovery::summarize_upstream_health(core);
  std::string out = "{\"index\":";
  out += discovery_index_entry(state, descriptions.at(index), base);
  out += ",\"version\":";
  core::codec::append_json_string(out, version);
  out += '}';
  return json(200, std::move(out));
}

Response serve_api_description(const driver::state::AppState& state) {
  const auto stored = state.api_description();
  return json(200, stored ? *stored : std::string(kPlaceholderApiDescription));
}

Response not_built(std::string_view what) {
  std::string out = "{";
  append_member(out, "error", "not_implemented", true);
  append_member(out, "message", std::string(what) + " is not built into this server");
  out += '}';
  return json(501, std::move(out));
}

}  // namespace didiz::http::handlers
