#include "app/acme/certificates.hpp"

#include <gtest/gtest.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include "core/text/hex.hpp"

namespace didiz::app::acme {
namespace {

// The key authorization of RFC 8555's example token with RFC 7638's
// example thumbprint.
constexpr std::string_view kKeyAuthorization =
    "evaGxfADs6pSRb2LAv9IZf17Dt3juxGJ-PCt92wr-oA.NzbLsXh8uDCcd-6MNwXF4W_7noWXFZAfHkxZsRGC9Xs";

// SEQUENCE { OID 1.3.6.1.5.5.7.1.31, BOOLEAN TRUE, OCTET STRING { OCTET
// STRING(SHA-256 of the key authorization) } }, written out by hand.
constexpr std::string_view kExtensionHex =
    "3031"                    // SEQUENCE, 49 bytes
    "06082b0601050507011f"    // the acmeIdentifier OID
    "0101ff"                  // critical
    "0422" "0420"             // extnValue wrapping the 32-byte OCTET STRING
    "653471d42925d7eb4cd39a39cda8b34d3034c94cb90067ab78c8123560ba2e5f";

TEST(AcmeCertificates, AcmeIdentifierExtensionDerBytes) {
  auto der = acme_identifier_extension_der(kKeyAuthorization);
  ASSERT_TRUE(der);
  EXPECT_EQ(core::text::hex_encode(*der), kExtensionHex);
}

std::vector<std::string> dns_names(X509* cert) {
  std::vector<std::string> out;
  auto* names = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
  for (int i = 0; names != nullptr && i < sk_GENERAL_NAME_num(names); ++i) {
    const GENERAL_NAME* n = sk_GENERAL_NAME_value(names, i);
    if (n->type == GEN_DNS)
      out.emplace_back(reinterpret_cast<const char*>(ASN1_STRING_get0_data(n->d.dNSName)),
                       static_cast<std::size_t>(ASN1_STRING_length(n->d.dNSName)));
  }
  GENERAL_NAMES_free(names);
  return out;
}

TEST(AcmeCertificates, ValidationCertificateNamesTheDomainAndCarriesTheCriticalIdentifier) {
  auto cert = validation_certificate("didiz.test", kKeyAuthorization);
  ASSERT_TRUE(cert);
  X509* leaf = (*cert)->leaf();
  EXPECT_EQ(dns_names(leaf), std::vector<std::string>{"didiz.test"});
  ASN1_OBJECT* oid = OBJ_txt2obj("1.3.6.1.5.5.7.1.31", 1);
  const int at = X509_get_ext_by_OBJ(leaf, oid, -1);
  ASN1_OBJECT_free(oid);
  ASSERT_GE(at, 0);
  X509_EXTENSION* ext = X509_get_ext(leaf, at);
  EXPECT_EQ(X509_EXTENSION_get_critical(ext), 1);
  const ASN1_OCTET_STRING* value = X509_EXTENSION_get_data(ext);
  const std::string bytes(reinterpret_cast<const char*>(ASN1_STRING_get0_data(value)),
                          static_cast<std::size_t>(ASN1_STRING_length(value)));
  EXPECT_EQ(core::text::hex_encode(bytes), kExtensionHex.substr(kExtensionHex.size() - 68));
  EXPECT_EQ(X509_verify(leaf, (*cert)->key()), 1);
  EXPECT_TRUE((*cert)->covers({"didiz.test"}));
  EXPECT_FALSE((*cert)->covers({"didiz.test", "www.didiz.test"}));
}

TEST(AcmeCertificates, CertificateRequestNamesEveryDomainInOrderAndIsSigned) {
  auto key = generate_p256_key();
  ASSERT_TRUE(key);
  auto der = certificate_request_der({"didiz.test", "www.didiz.test"}, key->get());
  ASSERT_TRUE(der);
  const auto* p = reinterpret_cast<const unsigned char*>(der->data());
  X509_REQ* req = d2i_X509_REQ(nullptr, &p, static_cast<long>(der->size()));
  ASSERT_NE(req, nullptr);
  EXPECT_EQ(X509_REQ_verify(req, key->get()), 1);
  STACK_OF(X509_EXTENSION)* exts = X509_REQ_get_extensions(req);
  auto* names = static_cast<GENERAL_NAMES*>(X509V3_get_d2i(exts, NID_subject_alt_name, nullptr, nullptr));
  ASSERT_NE(names, nullptr);
  ASSERT_EQ(sk_GENERAL_NAME_num(names), 2);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(
                ASN1_STRING_get0_data(sk_GENERAL_NAME_value(names, 1)->d.dNSName))),
            "www.didiz.test");
  GENERAL_NAMES_free(names);
  sk_X509_EXTENSION_pop_free(exts, X509_EXTENSION_free);
  X509_REQ_free(req);
}

std::string pem_of(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  char* data = nullptr;
  const long len = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<std::size_t>(len));
  BIO_free(bio);
  return out;
}

TEST(AcmeCertificates, ChainWithKeyParsesAndAMismatchedKeyIsRefused) {
  auto cert = validation_certificate("didiz.test", kKeyAuthorization);
  ASSERT_TRUE(cert);
  const std::string chain = pem_of((*cert)->leaf());
  const std::string key = private_key_pem((*cert)->key()).value();
  auto other = private_key_pem(generate_p256_key().value().get()).value();

  auto parsed = CertifiedKey::from_pem(chain, key);
  ASSERT_TRUE(parsed);
  EXPECT_LT((*parsed)->not_before(), (*parsed)->not_after());
  // Key first, then the chain, in one text: the cache's file form.
  EXPECT_TRUE(CertifiedKey::from_pem(key + chain, key + chain));
  EXPECT_FALSE(CertifiedKey::from_pem(chain, other));
  EXPECT_FALSE(CertifiedKey::from_pem("", key));
}

}  // namespace
}  // namespace didiz::app::acme
