#include "upstream/url_helpers.hpp"

namespace didiz::upstream {

namespace {

bool same_host(const core::url::Url& a, const core::url::Url& b) {
  if (!a.host() || !b.host()) return !a.host() && !b.host();
  return *a.host() == *b.host();
}

}  // namespace

bool same_url_origin(const core::url::Url& a, const core::url::Url& b) {
  return a.scheme() == b.scheme() && same_host(a, b) && a.port_or_known_default() == b.port_or_known_default();
}

std::string redact_upstream_url(std::string_view text) {
  auto url = core::url::Url::parse(text);
  if (!url) return "<invalid upstream URL>";
  std::string out = url->scheme() + ":";
  if (url->host()) {
    out += "//";
    out += url->host_str();
    if (url->port()) out += ":" + std::to_string(*url->port());
  }
  out += url->path();
  return out;
}

std::expected<core::url::Url, UpstreamError> rebase_url_path(const core::url::Url& base, std::string_view text) {
  auto url = core::url::Url::parse(text);
  if (!url) return std::unexpected(UpstreamError::url(url.error()));
  std::string path = url->path();
  std::size_t i = path.find_first_not_of('/');
  std::string rest = i == std::string::npos ? std::string() : path.substr(i);
  // "./" keeps a first segment such as "a:b" from reading as a scheme.
  auto joined = base.join(rest.empty() ? std::string() : "./" + rest);
  if (!joined) return std::unexpected(UpstreamError::url(joined.error()));
  return std::move(*joined);
}

}  // namespace didiz::upstream
