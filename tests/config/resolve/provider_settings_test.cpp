// The checks sign-in provider settings pass before the providers are built.

#include <gtest/gtest.h>

#include "config/resolve/provider_settings.hpp"

namespace didiz::config::resolve {
namespace {

OidcProviderSettings oidc(std::string issuer, std::string redirect = "https://d.example/cb") {
  OidcProviderSettings s;
  s.id = "corp";
  s.issuer = std::move(issuer);
  s.client_id = "c";
  s.redirect_uri = std::move(redirect);
  return s;
}

TEST(ProviderSettings, Oidc) {
  const std::pair<OidcProviderSettings, std::optional<std::string_view>> cases[] = {
      {oidc("https://id.example"), std::nullopt},
      {oidc("https://id.example/"), std::nullopt},
      {oidc("https://ID.example"), kOidcInvalidIssuer},
      {oidc("https://id.example:443"), kOidcInvalidIssuer},
      {oidc("https://id.example/?"), kOidcInvalidIssuer},
      {oidc("https://u@id.example/"), kOidcInvalidIssuer},
      {oidc("http://id.example/"), kOidcInvalidIssuer},
      {oidc("https://id.example", "https://d.example/cb?x=1"), std::nullopt},
      {oidc("https://id.example", "https://d.example/cb#f"), kOidcInvalidRedirectUri},
      {oidc("https://id.example", "https://u:p@d.example/cb"), kOidcInvalidRedirectUri},
  };
  for (const auto& [settings, expected] : cases) {
    EXPECT_EQ(check_oidc_provider_settings(settings), expected) << settings.issuer << " " << settings.redirect_uri;
  }
  auto empty_id = oidc("https://id.example");
  empty_id.client_id = "";
  empty_id.subject_claim = "";
  EXPECT_EQ(check_oidc_provider_settings(empty_id), kOidcEmptyClientId);
  auto empty_groups = oidc("https://id.example");
  empty_groups.groups_claim = "";
  EXPECT_EQ(check_oidc_provider_settings(empty_groups), kOidcInvalidClaim);
}

TEST(ProviderSettings, LdapAttributeNames) {
  for (std::string_view good : {"uid", "memberOf", "x-my-attr", "2.5.4.3", "007"}) {
    EXPECT_TRUE(is_valid_ldap_attribute_name(good)) << good;
  }
  for (std::string_view bad : {"1uid", "uid_name", "2.5..3", "2.5.4.", ".2", ""}) {
    EXPECT_FALSE(is_valid_ldap_attribute_name(bad)) << bad;
  }
  EXPECT_TRUE(is_valid_ldap_attribute_name(std::string(128, 'a')));
  EXPECT_FALSE(is_valid_ldap_attribute_name(std::string(129, 'a')));
}

TEST(ProviderSettings, Ldap) {
  const auto ldap = [](std::string url) {
    LdapProviderSettings s;
    s.id = "corp";
    s.url = std::move(url);
    s.base_dn = "dc=x";
    s.binding = LdapDirectBind{"uid"};
    s.subject_attribute = "uid";
    s.display_name_attribute = "cn";
    return s;
  };
  const std::pair<std::string, std::optional<std::string_view>> urls[] = {
      {"ldap://dir.example:389", std::nullopt}, {"ldap://dir.example/", std::nullopt},
      {"ldaps://dir.example", kLdapInvalidUrl}, {"ldap://dir.example/dc=x", kLdapInvalidUrl},
      {"ldap://u@dir.example", kLdapInvalidUrl}, {"ldap://dir.example?", kLdapInvalidUrl},
  };
  for (const auto& [url, expected] : urls) EXPECT_EQ(check_ldap_provider_settings(ldap(url), ""), expected) << url;

  auto long_dn = ldap("ldap://d");
  long_dn.base_dn = std::string(4096, 'd');
  EXPECT_EQ(check_ldap_provider_settings(long_dn, ""), std::nullopt);
  long_dn.base_dn += "d";
  EXPECT_EQ(check_ldap_provider_settings(long_dn, ""), kLdapInvalidDn);
  auto group = ldap("ldap://d");
  group.group_attribute = "uid_name";
  EXPECT_EQ(check_ldap_provider_settings(group, ""), kLdapInvalidAttribute);
  auto search = ldap("ldap://d");
  search.binding = LdapServiceSearch{"uid", "cn=svc", EnvSecret{"P"}};
  EXPECT_EQ(check_ldap_provider_settings(search, ""), kLdapEmptyBindPassword);
  EXPECT_EQ(check_ldap_provider_settings(search, "pw"), std::nullopt);
  auto timeout = ldap("ldap://d");
  timeout.request_timeout = Seconds(0);
  EXPECT_EQ(check_ldap_provider_settings(timeout, ""), kLdapInvalidTimeout);
}

}  // namespace
}  // namespace didiz::config::resolve
