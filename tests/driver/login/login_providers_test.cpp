#include "driver/login/login_providers.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "driver/login/oidc_transport.hpp"
#include "support/temp_dir.hpp"

namespace didiz::driver::login {
namespace {

namespace resolve = config::resolve;
namespace asio = boost::asio;

std::string bio_text(BIO* bio) {
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<std::size_t>(n));
  BIO_free(bio);
  return out;
}

// A self-signed CA certificate and its key, as PEM, made with OpenSSL.
struct TestCa {
  TestCa() {
    EVP_PKEY* key = EVP_RSA_gen(2048);
    X509* cert = X509_new();
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), 0);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_NAME_add_entry_by_txt(X509_get_subject_name(cert), "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("test ca"), -1, -1, 0);
    X509_set_issuer_name(cert, X509_get_subject_name(cert));
    X509_set_pubkey(cert, key);
    X509_sign(cert, key, EVP_sha256());
    BIO* c = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(c, cert);
    cert_pem = bio_text(c);
    BIO* k = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(k, key, nullptr, nullptr, 0, nullptr, nullptr);
    key_pem = bio_text(k);
    X509_free(cert);
    EVP_PKEY_free(key);
  }
  std::string cert_pem;
  std::string key_pem;
};

class LoginProvidersTest : public ::testing::Test {
 protected:
  LoginProvidersTest() {
    services.engine = net::HttpEngine::create(io.get_executor());
    services.resolver = std::make_shared<FixedResolver>();
    services.env = [](std::string_view name) -> std::optional<std::string> {
      if (name == "OIDC_SECRET") return std::string("  from-env\n");
      return std::nullopt;
    };
  }

  struct FixedResolver final : upstream::Resolver {
    asio::awaitable<std::expected<std::vector<upstream::IpAddress>, core::Error>> resolve(std::string) override {
      co_return std::vector<upstream::IpAddress>{*upstream::IpAddress::parse("127.0.0.1")};
    }
  };

  static resolve::OidcProviderSettings oidc(std::string id) {
    resolve::OidcProviderSettings s;
    s.id = std::move(id);
    s.issuer = "https://idp.example/realms/main/";
    s.client_id = "didiz";
    s.redirect_uri = "https://didiz.example/_/login/corp/callback";
    s.scopes = {"A", "openid", "B", "A"};
    s.trusted_endpoint_hosts = {"Keys.Example", " keys.example ", "KEYS.EXAMPLE", "[::1]", " "};
    return s;
  }

  resolve::LdapProviderSettings ldap(std::optional<std::string> ca_contents) {
    resolve::LdapProviderSettings s;
    s.id = "dir";
    s.url = "ldap://ldap.example";
    s.base_dn = "dc=example,dc=org";
    s.binding = resolve::LdapDirectBind{"uid"};
    s.subject_attribute = "entryUUID";
    s.display_name_attribute = "cn";
    if (ca_contents) {
      s.ca_file = dir.path() / "ca.pem";
      std::ofstream(*s.ca_file, std::ios::binary) << *ca_contents;
    }
    return s;
  }

  asio::io_context io;
  LoginProviderServices services;
  test_support::TempDir dir;
};

TEST_F(LoginProvidersTest, OidcProviderFromSettings) {
  auto s = oidc("corp");
  s.client_secret = resolve::EnvSecret{"OIDC_SECRET"};
  auto built = build_oidc_login_provider(s, services);
  ASSERT_TRUE(built) << built.error().chain().back();
  const auto& p = **built;
  EXPECT_EQ(p.discovery_url.href(), "https://idp.example/realms/main/.well-known/openid-configuration");
  EXPECT_EQ(p.scope, "openid A B");
  EXPECT_EQ(p.client_secret, "from-env");
  const auto& transport = dynamic_cast<const OidcProviderTransport&>(*p.http);
  EXPECT_EQ(transport.trusted_hosts(), (upstream::TrustedHosts{"idp.example", "keys.example", "::1"}));
  // Trusted hosts decide private literals; names pass to the resolver's guard.
  EXPECT_TRUE(p.http->allows_destination(*core::url::Url::parse("https://[::1]/keys")));
  EXPECT_FALSE(p.http->allows_destination(*core::url::Url::parse("https://10.0.0.1/keys")));
  EXPECT_FALSE(p.http->allows_destination(*core::url::Url::parse("ftp://idp.example/keys")));

  auto without = build_oidc_login_provider(oidc("public"), services);
  ASSERT_TRUE(without);
  EXPECT_FALSE((*without)->client_secret);
}

TEST_F(LoginProvidersTest, OidcConstructionFailuresNameTheProvider) {
  auto fragment = oidc("corp");
  fragment.redirect_uri = "https://didiz.example/cb#x";
  auto second = oidc("second");
  second.client_secret = resolve::EnvSecret{"UNSET"};
  struct Case {
    std::vector<resolve::OidcProviderSettings> list;
    std::string outer;
    std::string inner;
  };
  const std::vector<Case> cases = {
      {{fragment}, "configure OIDC provider corp", "OIDC redirect URI must be an https URL without a fragment"},
      {{oidc("first"), second}, "read OIDC provider second client secret", ""},
  };
  for (const auto& c : cases) {
    auto r = build_oidc_login_providers(c.list, services);
    ASSERT_FALSE(r);
    const auto chain = r.error().chain();
    EXPECT_EQ(chain.front(), c.outer);
    if (!c.inner.empty()) {
      EXPECT_EQ(chain.back(), c.inner);
    }
  }
  auto bare = oidc("bare");
  bare.issuer = "not a url";
  EXPECT_EQ(build_oidc_login_provider(bare, services).error().chain(),
            (std::vector<std::string>{"configure OIDC provider bare", "the configured OIDC issuer is not a URL carrying a host"}));
  auto both = build_oidc_login_providers({oidc("a"), oidc("b")}, services);
  ASSERT_TRUE(both);
  EXPECT_EQ(both->size(), 2u);
}

TEST_F(LoginProvidersTest, LdapCaFileTexts) {
  TestCa ca;
  auto ok = build_ldap_login_provider(ldap(ca.cert_pem), services);
  ASSERT_TRUE(ok) << ok.error().chain().back();
  EXPECT_EQ((*ok)->trust_roots->custom_certificates(), 1u);
  EXPECT_TRUE(build_ldap_login_provider(ldap(std::nullopt), services));

  // Exactly the limit is read; one byte more is refused.
  std::string padded = ca.cert_pem + std::string(kMaxCaFileBytes - ca.cert_pem.size(), '\n');
  EXPECT_TRUE(build_ldap_login_provider(ldap(padded), services));
  auto big = build_ldap_login_provider(ldap(padded + "\n"), services);
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().chain(), (std::vector<std::string>{"read LDAP provider dir CA", "CA file exceeds 1048576 bytes"}));

  std::string broken = ca.cert_pem;
  broken.replace(broken.find("MII"), 3, "!!!");
  EXPECT_EQ(build_ldap_login_provider(ldap(broken), services).error().chain(),
            (std::vector<std::string>{"configure LDAP provider dir", "LDAP custom CA file contains invalid PEM"}));
  EXPECT_EQ(build_ldap_login_provider(ldap(ca.key_pem), services).error().chain(),
            (std::vector<std::string>{"configure LDAP provider dir", "LDAP custom CA file contains no certificates"}));
  auto missing = ldap(std::nullopt);
  missing.ca_file = dir.path() / "absent.pem";
  EXPECT_EQ(build_ldap_login_provider(missing, services).error().chain().front(), "read LDAP provider dir CA");
}

TEST_F(LoginProvidersTest, TransportRefusesAnUntrustedPrivateAddressWithoutConnecting) {
  auto built = build_oidc_login_provider(oidc("corp"), services);
  ASSERT_TRUE(built);
  identity::oidc::OidcRequest r;
  r.url = "https://127.0.0.2:1/.well-known/openid-configuration";
  std::optional<bool> failed;
  asio::co_spawn(io, (*built)->http->send(std::move(r)), [&](std::exception_ptr, auto result) { failed = !result; });
  io.run();
  ASSERT_TRUE(failed);
  EXPECT_TRUE(*failed);
}

}  // namespace
}  // namespace didiz::driver::login
