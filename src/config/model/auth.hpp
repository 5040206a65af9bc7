#pragma once
// Raw records of the `[auth]` section: token signing, the server-wide anonymous
// read default, the LDAP and OIDC login providers with their group grants, and
// the extension keys that the ecosystem adapters own.
//
// A key of `[auth]` outside its six is not a reading error: it is kept with its
// value in `extensions` and judged by the second validation pass, which refuses
// one that no active adapter claims.
//
// Thread-safety: plain values.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "config/model/free_toml.hpp"
#include "core/codec/codec.hpp"

namespace didiz::config::model {

// The roles an external group can be granted.
enum class GrantRole : std::uint8_t { kAdministrator, kRepositoryPublisher, kRepositoryReader, kOperator };

constexpr auto describe(core::codec::Tag<GrantRole>) {
  return core::codec::unit_enum<GrantRole>("Role", "administrator", "repository_publisher",
                                           "repository_reader", "operator");
}

struct RawExternalGroupGrant {
  std::string group;
  GrantRole role = GrantRole::kAdministrator;
  std::optional<std::string> repository;  // limits the role to one index
};

constexpr auto describe(core::codec::Tag<RawExternalGroupGrant>) {
  using R = RawExternalGroupGrant;
  using core::codec::field;
  return core::codec::record<R>("RawExternalGroupGrant", field("group", &R::group), field("role", &R::role),
                                field("repository", &R::repository))
      .deny_unknown_fields();
}

struct RawOidcProvider {
  std::string id;
  std::string issuer;
  std::string client_id;
  std::optional<std::string> client_secret;
  std::optional<std::filesystem::path> client_secret_file;
  std::optional<std::string> client_secret_env;
  std::string redirect_uri;
  std::vector<std::string> scopes;
  std::optional<std::string> subject_claim;
  std::optional<std::string> display_name_claim;
  std::optional<std::string> groups_claim;
  std::optional<std::uint64_t> clock_skew_secs;
  std::optional<std::uint64_t> request_timeout_secs;
  std::vector<std::string> trusted_endpoint_hosts;
  std::vector<RawExternalGroupGrant> group_mapping;
};

constexpr auto describe(core::codec::Tag<RawOidcProvider>) {
  using R = RawOidcProvider;
  using core::codec::field;
  return core::codec::record<R>(
             "RawOidcProvider", field("id", &R::id), field("issuer", &R::issuer), field("client_id", &R::client_id),
             field("client_secret", &R::client_secret), field("client_secret_file", &R::client_secret_file),
             field("client_secret_env", &R::client_secret_env), field("redirect_uri", &R::redirect_uri),
             field("scopes", &R::scopes).defaulted(), field("subject_claim", &R::subject_claim),
             field("display_name_claim", &R::display_name_claim), field("groups_claim", &R::groups_claim),
             field("clock_skew_secs", &R::clock_skew_secs), field("request_timeout_secs", &R::request_timeout_secs),
             field("trusted_endpoint_hosts", &R::trusted_endpoint_hosts).defaulted(),
             field("group_mapping", &R::group_mapping).defaulted())
      .deny_unknown_fields();
}

enum class LdapBindMode : std::uint8_t { kDirectBind, kServiceSearch };

constexpr auto describe(core::codec::Tag<LdapBindMode>) {
  return core::codec::unit_enum<LdapBindMode>("LdapBindMode", "direct-bind", "service-search");
}

struct RawLdapProvider {
  std::string id;
  std::string url;
  std::string base_dn;
  LdapBindMode mode = LdapBindMode::kDirectBind;
  std::optional<std::string> dn_attribute;
  std::optional<std::string> username_attribute;
  std::optional<std::string> bind_dn;
  std::optional<std::string> bind_password;
  std::optional<std::filesystem::path> bind_password_file;
  std::optional<std::string> bind_password_env;
  std::string subject_attribute;
  std::string display_name_attribute;
  std::optional<std::string> group_attribute;
  std::optional<std::filesystem::path> ca_file;
  std::optional<std::uint64_t> connect_timeout_secs;
  std::optional<std::uint64_t> request_timeout_secs;
  std::optional<std::uint32_t> max_connections;
  std::vector<RawExternalGroupGrant> group_mapping;
};

constexpr auto describe(core::codec::Tag<RawLdapProvider>) {
  using R = RawLdapProvider;
  using core::codec::field;
  return core::codec::record<R>(
             "RawLdapProvider", field("id", &R::id), field("url", &R::url), field("base_dn", &R::base_dn),
             field("mode", &R::mode), field("dn_attribute", &R::dn_attribute),
             field("username_attribute", &R::username_attribute), field("bind_dn", &R::bind_dn),
             field("bind_password", &R::bind_password), field("bind_password_file", &R::bind_password_file),
             field("bind_password_env", &R::bind_password_env), field("subject_attribute", &R::subject_attribute),
             field("display_name_attribute", &R::display_name_attribute),
             field("group_attribute", &R::group_attribute), field("ca_file", &R::ca_file),
             field("connect_timeout_secs", &R::connect_timeout_secs),
             field("request_timeout_secs", &R::request_timeout_secs),
             field("max_connections", &R::max_connections), field("group_mapping", &R::group_mapping).defaulted())
      .deny_unknown_fields();
}

struct PartialAuthConfig {
  std::optional<std::string> signing_key;
  std::optional<std::filesystem::path> signing_key_file;
  std::optional<std::int64_t> token_ttl_secs;
  std::optional<bool> default_anonymous_read;
  std::optional<std::vector<RawLdapProvider>> ldap_provider;  // present: replaces the list
  std::optional<std::vector<RawOidcProvider>> oidc_provider;
  // Every other key with its value as written, keys in byte order.
  core::codec::TomlTable extensions;
};

constexpr auto describe(core::codec::Tag<PartialAuthConfig>) {
  using R = PartialAuthConfig;
  using core::codec::field;
  return core::codec::record<R>("PartialAuthConfig", field("signing_key", &R::signing_key),
                                field("signing_key_file", &R::signing_key_file),
                                field("token_ttl_secs", &R::token_ttl_secs),
                                field("default_anonymous_read", &R::default_anonymous_read),
                                field("ldap_provider", &R::ldap_provider),
                                field("oidc_provider", &R::oidc_provider));
}

// Keeps the keys of `[auth]` that the record does not declare.
bool collect_auth_extensions(core::codec::Decoder& d, PartialAuthConfig& auth,
                             const core::codec::TomlTable& table);

}  // namespace didiz::config::model

namespace didiz::core::codec {
template <>
struct Codec<config::model::PartialAuthConfig> {
  static Sink* push(Decoder& d, config::model::PartialAuthConfig* t) {
    return d.push<config::model::RestRecordSink<config::model::PartialAuthConfig,
                                                &config::model::collect_auth_extensions>>(t);
  }
  static void write(JsonWriter& w, const config::model::PartialAuthConfig& v);
};
}  // namespace didiz::core::codec
