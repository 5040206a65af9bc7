#include "config/resolve/provider_settings.hpp"

#include "core/url/url.hpp"

namespace didiz::config::resolve {
namespace {

constexpr std::size_t kMaxDnBytes = 4096;
constexpr std::size_t kMaxAttributeBytes = 128;

bool https_with_host(const core::url::Url& url) {
  return url.scheme() == "https" && url.host() && !url.host_str().empty() && url.username().empty() &&
         url.password().empty();
}

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool valid_dn(std::string_view dn) { return !dn.empty() && dn.size() <= kMaxDnBytes; }

}  // namespace

bool is_https_url_with_host(std::string_view text) {
  auto url = core::url::Url::parse(text);
  return url && https_with_host(*url);
}

bool is_valid_ldap_attribute_name(std::string_view name) {
  if (name.empty() || name.size() > kMaxAttributeBytes) return false;
  if (is_ascii_letter(name.front())) {
    for (char c : name.substr(1)) {
      if (!is_ascii_letter(c) && !is_digit(c) && c != '-') return false;
    }
    return true;
  }
  std::size_t run = 0;
  for (char c : name) {
    if (c == '.') {
      if (run == 0) return false;
      run = 0;
    } else if (is_digit(c)) {
      ++run;
    } else {
      return false;
    }
  }
  return run > 0;
}

bool issuer_kept_as_written(const core::url::Url& parsed, std::string_view configured) {
  if (parsed.query() || parsed.fragment()) return false;
  const std::string& href = parsed.href();
  if (href == configured) return true;
  return parsed.path() == "/" && href.size() == configured.size() + 1 && href.back() == '/' &&
         href.starts_with(configured);
}

std::optional<std::string_view> check_oidc_provider_settings(const OidcProviderSettings& settings) {
  auto issuer = core::url::Url::parse(settings.issuer);
  if (!issuer || !https_with_host(*issuer) || !issuer_kept_as_written(*issuer, settings.issuer)) {
    return kOidcInvalidIssuer;
  }
  auto redirect = core::url::Url::parse(settings.redirect_uri);
  if (!redirect || !https_with_host(*redirect) || redirect->fragment()) return kOidcInvalidRedirectUri;
  if (settings.client_id.empty()) return kOidcEmptyClientId;
  if (settings.subject_claim.empty() || settings.display_name_claim.empty() ||
      (settings.groups_claim && settings.groups_claim->empty())) {
    return kOidcInvalidClaim;
  }
  return std::nullopt;
}

std::optional<std::string_view> check_ldap_provider_settings(const LdapProviderSettings& settings,
                                                             std::string_view bind_password) {
  auto url = core::url::Url::parse(settings.url);
  if (!url || url->scheme() != "ldap" || !url->host() || url->host_str().empty() || url->has_credentials() ||
      url->query() || url->fragment() || !(url->path().empty() || url->path() == "/")) {
    return kLdapInvalidUrl;
  }
  if (!valid_dn(settings.base_dn)) return kLdapInvalidDn;
  if (!is_valid_ldap_attribute_name(settings.subject_attribute) ||
      !is_valid_ldap_attribute_name(settings.display_name_attribute) ||
      (settings.group_attribute && !is_valid_ldap_attribute_name(*settings.group_attribute))) {
    return kLdapInvalidAttribute;
  }
  if (const auto* direct = std::get_if<LdapDirectBind>(&settings.binding)) {
    if (!is_valid_ldap_attribute_name(direct->dn_attribute)) return kLdapInvalidAttribute;
  } else {
    const auto& search = std::get<LdapServiceSearch>(settings.binding);
    if (!is_valid_ldap_attribute_name(search.username_attribute)) return kLdapInvalidAttribute;
    if (!valid_dn(search.bind_dn)) return kLdapInvalidDn;
    if (bind_password.empty()) return kLdapEmptyBindPassword;
  }
  if (settings.connect_timeout.count() <= 0 || settings.request_timeout.count() <= 0) return kLdapInvalidTimeout;
  return std::nullopt;
}

}  // namespace didiz::config::resolve
