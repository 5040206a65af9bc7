#include "app/acme/state.hpp"

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <chrono>
#include <memory>
#include <string>

#include "app/serve/run_sync.hpp"
#include "app/acme/keys.hpp"
#include "core/env/clock.hpp"
#include "support/temp_dir.hpp"

namespace didiz::app::acme {
namespace {

using std::chrono::hours;

// A self-signed certificate for `domain` whose validity ended a day ago.
std::string expired_certificate_pem(EVP_PKEY* key, const std::string& domain) {
  X509* x = X509_new();
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), 7);
  X509_gmtime_adj(X509_getm_notBefore(x), -10 * 86400);
  X509_gmtime_adj(X509_getm_notAfter(x), -86400);
  X509_NAME_add_entry_by_txt(X509_get_subject_name(x), "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(domain.c_str()), -1, -1, 0);
  X509_set_issuer_name(x, X509_get_subject_name(x));
  X509_set_pubkey(x, key);
  const std::string san = "DNS:" + domain;
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, nullptr, NID_subject_alt_name, san.c_str());
  X509_add_ext(x, ext, -1);
  X509_EXTENSION_free(ext);
  X509_sign(x, key, EVP_sha256());
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, x);
  char* data = nullptr;
  const long len = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<std::size_t>(len));
  BIO_free(bio);
  X509_free(x);
  return out;
}

// Whether the cached certificate is still valid is asked of the configured
// clock, not of the machine's: a clock set inside the validity deploys a
// certificate the machine's time has already seen expire.
TEST(AcmeState, TheCachedCertificateIsJudgedByTheConfiguredClock) {
  test_support::TempDir dir;
  AcmeConfig config;
  config.domains = {"didiz.test"};
  config.contact = "mailto:ops@didiz.test";
  config.cache_dir = dir.path();
  config.authority.directory_url = "https://acme.didiz.test/directory";
  auto key = generate_p256_key().value();
  const std::string chain = expired_certificate_pem(key.get(), "didiz.test");
  AcmeCache cache(config.cache_dir, config.authority.directory_url, config.domains);
  ASSERT_TRUE(cache.store_certificate(private_key_pem(key.get()).value(), chain));

  auto clock = std::make_shared<core::env::ManualClock>(std::chrono::system_clock::now() - hours(48));
  config.clock = clock;
  AcmeState state(std::move(config));
  auto event = serve::test_support::run_sync(state.next());
  ASSERT_TRUE(event.has_value()) << event.error().message();
  EXPECT_EQ(event->kind, AcmeEventKind::kDeployedCachedCertificate);
  ASSERT_NE(state.deployed()->current(), nullptr);
  EXPECT_GT(state.deployed()->current()->not_after(), clock->now());
}

}  // namespace
}  // namespace didiz::app::acme
