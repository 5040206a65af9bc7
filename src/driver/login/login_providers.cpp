#include "driver/login/login_providers.hpp"

#include "config/resolve/provider_settings.hpp"
#include "driver/login/oidc_transport.hpp"
#include "identity/oidc/urls.hpp"
#include "storage/meta/records/role_grant.hpp"

namespace didiz::driver::login {
namespace {

namespace oidc_login = identity::oidc_login;
namespace resolve = config::resolve;

core::Error failure(std::string_view cause, std::string context) {
  return core::Error(std::string(cause)).context(std::move(context));
}

std::vector<oidc_login::GroupGrantRule> grant_rules(const std::vector<resolve::ExternalGroupGrant>& mapping) {
  std::vector<oidc_login::GroupGrantRule> out;
  for (const auto& g : mapping) out.push_back({g.group, std::string(storage::meta::to_string(g.role)), g.repository});
  return out;
}

}  // namespace

std::string_view message(OidcClientError e) {
  return e == OidcClientError::kIssuer ? "the configured OIDC issuer is not a URL carrying a host"
                                       : "the OIDC HTTP client could not be built";
}

core::Result<std::shared_ptr<const oidc_login::OidcLoginProvider>> build_oidc_login_provider(
    const resolve::OidcProviderSettings& s, const LoginProviderServices& services,
    std::shared_ptr<ProviderEngine> engine) {
  const std::string configure = "configure OIDC provider " + s.id;
  std::optional<std::string> secret;
  if (s.client_secret) {
    auto read = resolve::read_secret_source(*s.client_secret, services.env);
    if (!read) return std::unexpected(std::move(read.error()).context("read OIDC provider " + s.id + " client secret"));
    secret = std::move(*read);
  }

  auto issuer = core::url::Url::parse(s.issuer);
  if (!issuer || !issuer->host() || issuer->host_str().empty()) {
    return std::unexpected(failure(message(OidcClientError::kIssuer), configure));
  }
  auto trusted = std::make_shared<upstream::TrustedHosts>();
  if (auto h = upstream::normalize_trusted_host(issuer->host_str())) trusted->insert(std::move(*h));
  for (const auto& entry : s.trusted_endpoint_hosts) {
    if (auto h = upstream::normalize_trusted_host(entry)) trusted->insert(std::move(*h));
  }

  auto roots = LoginTrustRoots::build(std::nullopt);
  if (!roots || !services.resolver) {
    return std::unexpected(failure(message(OidcClientError::kClient), configure + " transport"));
  }
  if (!engine) engine = std::make_shared<ProviderEngine>(services.engine);
  auto http = std::make_shared<OidcProviderTransport>(std::move(engine), std::move(trusted), services.resolver,
                                                      s.request_timeout, std::move(*roots));

  if (auto refused = resolve::check_oidc_provider_settings(s)) return std::unexpected(failure(*refused, configure));

  return std::make_shared<const oidc_login::OidcLoginProvider>(oidc_login::OidcLoginProvider{
      .id = s.id,
      .issuer = s.issuer,
      .discovery_url = identity::oidc::oidc_discovery_url(*issuer),
      .client_id = s.client_id,
      .client_secret = std::move(secret),
      .redirect_uri = s.redirect_uri,
      .scope = identity::oidc::oidc_scope_text(s.scopes),
      .clock_skew_secs = static_cast<std::uint64_t>(s.clock_skew.count()),
      .claims = identity::ClaimMapping{s.id, s.subject_claim, s.display_name_claim, s.groups_claim},
      .group_mapping = grant_rules(s.group_mapping),
      .store = services.store,
      .http = std::move(http),
      .metadata = std::make_shared<oidc_login::ProviderMetadataCache>(),
  });
}

core::Result<oidc_login::OidcProviders> build_oidc_login_providers(const std::vector<resolve::OidcProviderSettings>& settings,
                                                                   const LoginProviderServices& services) {
  oidc_login::OidcProviders out;
  auto engine = std::make_shared<ProviderEngine>(services.engine);
  for (const auto& s : settings) {
    auto provider = DIDIZ_TRY(build_oidc_login_provider(s, services, engine));
    out.insert_or_assign(s.id, std::move(provider));
  }
  return out;
}

core::Result<std::shared_ptr<const LdapLoginProvider>> build_ldap_login_provider(const resolve::LdapProviderSettings& s,
                                                                                const LoginProviderServices& services) {
  const std::string configure = "configure LDAP provider " + s.id;
  std::string password;
  if (const auto* search = std::get_if<resolve::LdapServiceSearch>(&s.binding)) {
    auto read = resolve::read_secret_source(search->password, services.env);
    if (!read) return std::unexpected(std::move(read.error()).context("read LDAP provider " + s.id + " bind password"));
    password = std::move(*read);
  }
  std::optional<std::string> ca;
  if (s.ca_file) {
    auto read = read_ca_file(*s.ca_file);
    if (!read) return std::unexpected(std::move(read.error()).context("read LDAP provider " + s.id + " CA"));
    ca = std::move(*read);
  }
  if (auto refused = resolve::check_ldap_provider_settings(s, password)) return std::unexpected(failure(*refused, configure));
  auto roots = LoginTrustRoots::build(ca ? std::optional<std::string_view>(*ca) : std::nullopt);
  if (!roots) {
    return std::unexpected(
        failure(roots.error() == CaPemError::kNoCertificates ? kLdapNoCaCertificates : kLdapInvalidCaPem, configure));
  }

  LdapLoginProvider p;
  p.id = s.id;
  p.url = s.url;
  p.base_dn = s.base_dn;
  if (const auto* direct = std::get_if<resolve::LdapDirectBind>(&s.binding)) {
    p.binding = LdapLoginProvider::DirectBind{direct->dn_attribute};
  } else {
    const auto& search = std::get<resolve::LdapServiceSearch>(s.binding);
    p.binding = LdapLoginProvider::ServiceSearch{search.username_attribute, search.bind_dn, std::move(password)};
  }
  p.subject_attribute = s.subject_attribute;
  p.display_name_attribute = s.display_name_attribute;
  p.group_attribute = s.group_attribute;
  p.connect_timeout = s.connect_timeout;
  p.request_timeout = s.request_timeout;
  p.max_connections = s.max_connections;
  p.trust_roots = std::move(*roots);
  p.group_mapping = std::make_shared<const std::vector<oidc_login::GroupGrantRule>>(grant_rules(s.group_mapping));
  p.store = services.store;
  return std::make_shared<const LdapLoginProvider>(std::move(p));
}

core::Result<std::vector<std::shared_ptr<const LdapLoginProvider>>> build_ldap_login_providers(
    const std::vector<resolve::LdapProviderSettings>& settings, const LoginProviderServices& services) {
  std::vector<std::shared_ptr<const LdapLoginProvider>> out;
  for (const auto& s : settings) out.push_back(DIDIZ_TRY(build_ldap_login_provider(s, services)));
  return out;
}

}  // namespace didiz::driver::login
