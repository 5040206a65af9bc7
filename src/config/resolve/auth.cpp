// The `[auth]` section: scalar merge, the token lifetime rule, and the OIDC and
// LDAP login providers with their group grants.

#include <utility>

#include "config/resolve/config_error.hpp"
#include "config/resolve/provider_settings.hpp"
#include "config/resolve/sections.hpp"
#include "core/try.hpp"
#include "core/url/url.hpp"

namespace didiz::config::resolve {
namespace {

constexpr std::int64_t kMaxTokenTtlSecs = 86400;
constexpr std::size_t kMaxGroupBytes = 256;

bool is_valid_group(std::string_view group) {
  if (group.empty() || group.size() > kMaxGroupBytes) return false;
  for (std::size_t i = 0; i < group.size(); ++i) {
    const auto b = static_cast<unsigned char>(group[i]);
    if (b < 0x20 || b == 0x7F) return false;
    // U+0080..U+009F are encoded C2 80..C2 9F.
    if (b == 0xC2 && i + 1 < group.size()) {
      const auto next = static_cast<unsigned char>(group[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return false;
    }
  }
  return true;
}

}  // namespace

bool is_valid_provider_id(std::string_view id) {
  if (id.empty() || id.size() > 128) return false;
  for (char c : id) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '.' || c == '_';
    if (!ok) return false;
  }
  return true;
}

core::Result<std::vector<ExternalGroupGrant>> convert_group_grants(
    std::vector<model::RawExternalGroupGrant> raw) {
  std::vector<ExternalGroupGrant> out;
  out.reserve(raw.size());
  for (auto& grant : raw) {
    if (!is_valid_group(grant.group)) return std::unexpected(core::Error("group mapping has an invalid group"));
    out.push_back(ExternalGroupGrant{std::move(grant.group), std::move(grant.repository), grant.role});
  }
  return out;
}

core::Result<OidcProviderSettings> resolve_oidc_provider(model::RawOidcProvider raw) {
  const auto fail = [&](std::string_view reason) {
    return std::unexpected(config_error::oidc_provider(raw.id, reason));
  };
  if (!is_valid_provider_id(raw.id)) return fail("invalid provider ID");

  auto issuer = core::url::Url::parse(raw.issuer);
  if (!issuer || issuer->scheme() != "https" || !issuer->host() || issuer->host_str().empty()) {
    return fail("`issuer` must be an https URL");
  }
  if (issuer->has_credentials() || !issuer_kept_as_written(*issuer, raw.issuer)) {
    return fail("`issuer` must preserve its configured https URL");
  }
  auto redirect = core::url::Url::parse(raw.redirect_uri);
  if (!redirect || redirect->scheme() != "https" || !redirect->host() || redirect->host_str().empty()) {
    return fail("`redirect_uri` must be an https URL");
  }
  if (is_blank(raw.client_id)) return fail("`client_id` must not be empty");

  auto secret = select_secret_source(raw.client_secret, raw.client_secret_file, raw.client_secret_env);
  if (!secret) return fail(secret.error().message());
  if (*secret) {
    if (const auto* inline_secret = std::get_if<InlineSecret>(&**secret); inline_secret && inline_secret->text.empty()) {
      return fail("`client_secret` must not be empty");
    }
  }
  if (raw.subject_claim && raw.subject_claim->empty()) return fail("`subject_claim` must not be empty");
  if (raw.display_name_claim && raw.display_name_claim->empty()) return fail("`display_name_claim` must not be empty");
  if (raw.groups_claim && raw.groups_claim->empty()) return fail("`groups_claim` must not be empty");
  const std::uint64_t timeout = raw.request_timeout_secs.value_or(10);
  if (timeout == 0) return fail("`request_timeout_secs` must be positive");
  for (const auto& host : raw.trusted_endpoint_hosts) {
    if (is_blank(host)) return fail("`trusted_endpoint_hosts` entries must not be empty");
  }
  auto grants = convert_group_grants(std::move(raw.group_mapping));
  if (!grants) return fail(grants.error().message());

  OidcProviderSettings out;
  out.id = std::move(raw.id);
  out.issuer = std::move(raw.issuer);
  out.client_id = std::move(raw.client_id);
  out.redirect_uri = redirect->href();
  out.scopes = std::move(raw.scopes);
  out.client_secret = std::move(*secret);
  if (raw.subject_claim) out.subject_claim = std::move(*raw.subject_claim);
  if (raw.display_name_claim) out.display_name_claim = std::move(*raw.display_name_claim);
  out.groups_claim = std::move(raw.groups_claim);
  out.clock_skew = Seconds(static_cast<std::int64_t>(raw.clock_skew_secs.value_or(60)));
  out.request_timeout = Seconds(static_cast<std::int64_t>(timeout));
  out.trusted_endpoint_hosts = std::move(raw.trusted_endpoint_hosts);
  out.group_mapping = std::move(*grants);
  return out;
}

core::Result<LdapProviderSettings> resolve_ldap_provider(model::RawLdapProvider raw) {
  const auto fail = [&](std::string_view reason) {
    return std::unexpected(config_error::ldap_provider(raw.id, reason));
  };
  if (!is_valid_provider_id(raw.id)) return fail("invalid provider ID");
  auto url = core::url::Url::parse(raw.url);
  if (!url) return fail("`url` must be a valid LDAP URL");

  LdapProviderSettings out;
  if (raw.mode == model::LdapBindMode::kServiceSearch) {
    if (raw.dn_attribute) return fail("service search does not accept `dn_attribute`");
    auto source = select_secret_source(raw.bind_password, raw.bind_password_file, raw.bind_password_env);
    if (!source) return fail(source.error().message());
    if (!*source) return fail("service search requires a bind password source");
    if (const auto* inline_secret = std::get_if<InlineSecret>(&**source); inline_secret && inline_secret->text.empty()) {
      return fail("service bind password must not be empty");
    }
    if (!raw.username_attribute) return fail("service search requires `username_attribute`");
    if (!raw.bind_dn) return fail("service search requires `bind_dn`");
    out.binding = LdapServiceSearch{std::move(*raw.username_attribute), std::move(*raw.bind_dn), std::move(**source)};
  } else {
    if (raw.username_attribute || raw.bind_dn || raw.bind_password || raw.bind_password_file ||
        raw.bind_password_env) {
      return fail("direct bind accepts only `dn_attribute` bind fields");
    }
    if (!raw.dn_attribute) return fail("direct bind requires `dn_attribute`");
    out.binding = LdapDirectBind{std::move(*raw.dn_attribute)};
  }
  const std::uint64_t connect = raw.connect_timeout_secs.value_or(3);
  if (connect == 0) return fail("`connect_timeout_secs` must be positive");
  const std::uint64_t request = raw.request_timeout_secs.value_or(5);
  if (request == 0) return fail("`request_timeout_secs` must be positive");
  const std::uint32_t connections = raw.max_connections.value_or(8);
  if (connections == 0) return fail("`max_connections` must be positive");
  auto grants = convert_group_grants(std::move(raw.group_mapping));
  if (!grants) return fail(grants.error().message());

  out.id = std::move(raw.id);
  out.url = url->href();
  out.base_dn = std::move(raw.base_dn);
  out.subject_attribute = std::move(raw.subject_attribute);
  out.display_name_attribute = std::move(raw.display_name_attribute);
  out.group_attribute = std::move(raw.group_attribute);
  out.ca_file = std::move(raw.ca_file);
  out.connect_timeout = Seconds(static_cast<std::int64_t>(connect));
  out.request_timeout = Seconds(static_cast<std::int64_t>(request));
  out.max_connections = connections;
  out.group_mapping = std::move(*grants);
  return out;
}

core::Status merge_auth(AuthSettings& auth, model::PartialAuthConfig layer) {
  if (layer.token_ttl_secs) auth.token_ttl_secs = *layer.token_ttl_secs;
  if (layer.default_anonymous_read) auth.default_anonymous_read = *layer.default_anonymous_read;
  if (layer.signing_key && layer.signing_key_file) {
    return std::unexpected(config_error::auth(kAtMostOneOfTwo));
  }
  if (layer.signing_key) auth.signing_key = InlineSecret{std::move(*layer.signing_key)};
  if (layer.signing_key_file) auth.signing_key = FileSecret{std::move(*layer.signing_key_file)};
  if (auth.token_ttl_secs < 1) return std::unexpected(config_error::auth("`token_ttl_secs` must be positive"));
  if (auth.token_ttl_secs > kMaxTokenTtlSecs) {
    return std::unexpected(config_error::auth("`token_ttl_secs` must not exceed 86400 (one day)"));
  }
  if (layer.ldap_provider) {
    std::vector<LdapProviderSettings> providers;
    for (auto& raw : *layer.ldap_provider) {
      auto provider = DIDIZ_TRY(resolve_ldap_provider(std::move(raw)));
      providers.push_back(std::move(provider));
    }
    auth.ldap_providers = std::move(providers);
  }
  if (layer.oidc_provider) {
    std::vector<OidcProviderSettings> providers;
    for (auto& raw : *layer.oidc_provider) {
      auto provider = DIDIZ_TRY(resolve_oidc_provider(std::move(raw)));
      providers.push_back(std::move(provider));
    }
    auth.oidc_providers = std::move(providers);
  }
  for (auto& entry : layer.extensions.mutable_entries()) {
    if (auto* existing = auth.extensions.find(entry.key)) {
      existing->value = std::move(entry.value);
    } else {
      auth.extensions.insert(std::move(entry));
    }
  }
  return {};
}

}  // namespace didiz::config::resolve
