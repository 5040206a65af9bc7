#pragma once
// Building the configured sign-in providers when the serving state is
// assembled: one OpenID provider (with its own HTTP transport and empty
// metadata cache) or LDAP provider per configured entry, in configuration
// order. The first failure ends the build with a context naming the provider.
// Nothing here contacts a provider.
//
// LDAP providers are built and checked (service password read, CA file read and
// parsed into the trust roots) but nothing binds or searches with them yet.
//
// Thread-safety: build functions run once, at start-up.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "config/resolve/resolved_config.hpp"
#include "config/resolve/secret_source.hpp"
#include "core/error.hpp"
#include "driver/login/oidc_transport.hpp"
#include "driver/login/trust_roots.hpp"
#include "identity/oidc_login/flow.hpp"
#include "net/http_engine.hpp"
#include "upstream/guard.hpp"

namespace didiz::driver::login {

enum class OidcClientError : std::uint8_t { kIssuer, kClient };
std::string_view message(OidcClientError e);  // the start-up texts

// What every provider shares from the serving state being built.
struct LoginProviderServices {
  // The shared engine; none: the providers of one build make and share one on
  // their first request.
  std::shared_ptr<net::HttpEngine> engine;
  std::shared_ptr<upstream::Resolver> resolver;  // normally the system resolver
  std::shared_ptr<const identity::oidc_login::ExternalIdentityStore> store;
  config::resolve::EnvLookup env = config::resolve::process_env();
};

// `engine` is the engine the provider sends with; none: the services' engine.
core::Result<std::shared_ptr<const identity::oidc_login::OidcLoginProvider>> build_oidc_login_provider(
    const config::resolve::OidcProviderSettings& settings, const LoginProviderServices& services,
    std::shared_ptr<ProviderEngine> engine = nullptr);

core::Result<identity::oidc_login::OidcProviders> build_oidc_login_providers(
    const std::vector<config::resolve::OidcProviderSettings>& settings, const LoginProviderServices& services);

struct LdapLoginProvider {
  std::string id;
  std::string url;
  std::string base_dn;
  struct DirectBind {
    std::string dn_attribute;
  };
  struct ServiceSearch {
    std::string username_attribute;
    std::string bind_dn;
    std::string password;  // never shown
  };
  std::variant<DirectBind, ServiceSearch> binding;
  std::string subject_attribute;
  std::string display_name_attribute;
  std::optional<std::string> group_attribute;
  std::chrono::seconds connect_timeout{3};
  std::chrono::seconds request_timeout{5};
  std::uint32_t max_connections = 8;
  std::shared_ptr<const LoginTrustRoots> trust_roots;
  std::shared_ptr<const std::vector<identity::oidc_login::GroupGrantRule>> group_mapping;
  std::shared_ptr<const identity::oidc_login::ExternalIdentityStore> store;
};

inline constexpr std::string_view kLdapInvalidCaPem = "LDAP custom CA file contains invalid PEM";
inline constexpr std::string_view kLdapNoCaCertificates = "LDAP custom CA file contains no certificates";

core::Result<std::shared_ptr<const LdapLoginProvider>> build_ldap_login_provider(
    const config::resolve::LdapProviderSettings& settings, const LoginProviderServices& services);

core::Result<std::vector<std::shared_ptr<const LdapLoginProvider>>> build_ldap_login_providers(
    const std::vector<config::resolve::LdapProviderSettings>& settings, const LoginProviderServices& services);

}  // namespace didiz::driver::login
