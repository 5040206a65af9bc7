#pragma once
// The checks a sign-in provider's settings must pass before the provider is
// built: the OIDC issuer and redirect URI, client ID and claim names; the LDAP
// URL (plain ldap:// upgraded with StartTLS), distinguished names, attribute
// names, bind password and time-outs. Each failure is one fixed text; the
// provider's construction adds "configure OIDC provider {id}" or "configure
// LDAP provider {id}" over it. Loading the LDAP trust roots and CA file belongs
// to that construction.
//
// Pure functions; safe from any thread.

#include <optional>
#include <string>
#include <string_view>

#include "config/resolve/resolved_config.hpp"
#include "core/url/url.hpp"

namespace didiz::config::resolve {

inline constexpr std::string_view kOidcInvalidIssuer = "OIDC issuer must be an https URL without query or fragment";
inline constexpr std::string_view kOidcInvalidRedirectUri = "OIDC redirect URI must be an https URL without a fragment";
inline constexpr std::string_view kOidcEmptyClientId = "OIDC client ID must not be empty";
inline constexpr std::string_view kOidcInvalidClaim =
    "OIDC subject, display-name, and group claim names must not be empty";

inline constexpr std::string_view kLdapInvalidUrl =
    "LDAP URL must use ldap:// StartTLS without credentials, path, query, or fragment";
inline constexpr std::string_view kLdapInvalidDn = "LDAP distinguished names must be non-empty and at most 4096 bytes";
inline constexpr std::string_view kLdapInvalidAttribute =
    "LDAP attribute names must be RFC 4512 key strings or numeric OIDs up to 128 bytes";
inline constexpr std::string_view kLdapEmptyBindPassword = "LDAP service bind password must not be empty";
inline constexpr std::string_view kLdapInvalidTimeout = "LDAP connection and request timeouts must be positive";

// Scheme exactly https, a host, no user name and no password.
bool is_https_url_with_host(std::string_view url);

// True when the configured issuer text is already the parsed issuer's
// normalised form (a root path may be written without its '/'), with no
// query and no fragment: an issuer that parsing would rewrite is refused
// rather than silently changed.
bool issuer_kept_as_written(const core::url::Url& parsed, std::string_view configured);

// Nothing when the settings pass, else the failing check's text.
std::optional<std::string_view> check_oidc_provider_settings(const OidcProviderSettings& settings);
// `bind_password` is the service-search password as read from its source.
std::optional<std::string_view> check_ldap_provider_settings(const LdapProviderSettings& settings,
                                                             std::string_view bind_password);

// 1 to 128 bytes: a letter followed by letters, digits and '-', or a numeric
// OID of dot-separated digit runs.
bool is_valid_ldap_attribute_name(std::string_view name);

}  // namespace didiz::config::resolve
