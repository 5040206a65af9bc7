#pragma once
// Provider URL rules and the sign-in scope text.
//
// Thread-safety: stateless functions.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/url/url.hpp"

namespace didiz::identity::oidc {

// The issuer's discovery document URL: the issuer's path without trailing '/'
// followed by "/.well-known/openid-configuration"; scheme, host, port, query
// and fragment kept.
core::url::Url oidc_discovery_url(const core::url::Url& issuer);

// An absolute https URL with a host, no user information, query or fragment.
std::optional<core::url::Url> parse_plain_https_url(std::string_view text);

// https with a host and no user information (query and fragment not examined).
bool is_https_url_with_host(const core::url::Url& url);

// "openid" followed by each configured scope not yet included, space-separated.
std::string oidc_scope_text(const std::vector<std::string>& scopes);

}  // namespace didiz::identity::oidc
