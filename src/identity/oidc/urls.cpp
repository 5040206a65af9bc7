#include "identity/oidc/urls.hpp"

#include <algorithm>

#include "core/invariant.hpp"

namespace didiz::identity::oidc {

core::url::Url oidc_discovery_url(const core::url::Url& issuer) {
  std::string path = issuer.path();
  while (!path.empty() && path.back() == '/') path.pop_back();
  std::string href = issuer.scheme() + "://";
  if (issuer.has_credentials()) {
    href += issuer.username();
    if (!issuer.password().empty()) href += ":" + issuer.password();
    href += "@";
  }
  href += std::string(issuer.host_str());
  if (issuer.port()) href += ":" + std::to_string(*issuer.port());
  href += path + "/.well-known/openid-configuration";
  if (issuer.query()) href += "?" + *issuer.query();
  if (issuer.fragment()) href += "#" + *issuer.fragment();
  auto url = core::url::Url::parse(href);
  if (!url) core::invariant_failed("a discovery URL built from a parsed issuer parses");
  return std::move(*url);
}

bool is_https_url_with_host(const core::url::Url& url) {
  return url.scheme() == "https" && url.host().has_value() && !url.host_str().empty() && url.username().empty() &&
         url.password().empty();
}

std::optional<core::url::Url> parse_plain_https_url(std::string_view text) {
  auto url = core::url::Url::parse(text);
  if (!url || !is_https_url_with_host(*url) || url->query() || url->fragment()) return std::nullopt;
  return std::move(*url);
}

std::string oidc_scope_text(const std::vector<std::string>& scopes) {
  std::vector<std::string_view> parts{"openid"};
  for (const auto& s : scopes) {
    if (std::find(parts.begin(), parts.end(), s) == parts.end()) parts.push_back(s);
  }
  std::string out;
  for (auto p : parts) {
    if (!out.empty()) out += ' ';
    out += p;
  }
  return out;
}

}  // namespace didiz::identity::oidc
