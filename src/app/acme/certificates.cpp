#include "app/acme/certificates.hpp"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <ctime>

#include "core/try.hpp"
#include "core/crypto/hasher.hpp"

namespace didiz::app::acme {
namespace {

struct ExtensionsFree {
  void operator()(STACK_OF(X509_EXTENSION) * s) const { sk_X509_EXTENSION_pop_free(s, X509_EXTENSION_free); }
};

std::string sha256(std::string_view bytes) {
  core::crypto::Hasher hasher(core::crypto::HashAlgorithm::kSha256);
  hasher.update(bytes);
  return hasher.finish();
}

core::Result<SystemTime> to_time_point(const ASN1_TIME* t) {
  std::tm tm{};
  if (t == nullptr || ASN1_TIME_to_tm(t, &tm) != 1) return std::unexpected(openssl_error("read certificate validity"));
  return std::chrono::system_clock::from_time_t(timegm(&tm));
}

OpenSslPtr<ASN1_OCTET_STRING, ASN1_OCTET_STRING_free> octet_string(std::string_view bytes) {
  OpenSslPtr<ASN1_OCTET_STRING, ASN1_OCTET_STRING_free> s(ASN1_OCTET_STRING_new());
  if (s && ASN1_OCTET_STRING_set(s.get(), reinterpret_cast<const unsigned char*>(bytes.data()),
                                 static_cast<int>(bytes.size())) != 1)
    s.reset();
  return s;
}

// The acmeIdentifier extension, critical, for `key_authorization`.
core::Result<OpenSslPtr<X509_EXTENSION, X509_EXTENSION_free>> identifier_extension(std::string_view key_authorization) {
  const std::string digest = sha256(key_authorization);
  auto inner = octet_string(digest);
  if (!inner) return std::unexpected(openssl_error("acmeIdentifier value"));
  unsigned char* der = nullptr;
  const int der_len = i2d_ASN1_OCTET_STRING(inner.get(), &der);
  if (der_len <= 0) return std::unexpected(openssl_error("acmeIdentifier value"));
  auto value = octet_string(std::string_view(reinterpret_cast<const char*>(der), static_cast<std::size_t>(der_len)));
  OPENSSL_free(der);
  OpenSslPtr<ASN1_OBJECT, ASN1_OBJECT_free> oid(OBJ_txt2obj(std::string(kAcmeIdentifierOid).c_str(), 1));
  if (!value || !oid) return std::unexpected(openssl_error("acmeIdentifier extension"));
  OpenSslPtr<X509_EXTENSION, X509_EXTENSION_free> ext(X509_EXTENSION_create_by_OBJ(nullptr, oid.get(), 1, value.get()));
  if (!ext) return std::unexpected(openssl_error("acmeIdentifier extension"));
  return ext;
}

// SAN with one DNS name per entry, built field by field so that no name is
// ever read as configuration text.
core::Result<OpenSslPtr<GENERAL_NAMES, GENERAL_NAMES_free>> dns_names(const std::vector<std::string>& domains) {
  OpenSslPtr<GENERAL_NAMES, GENERAL_NAMES_free> names(sk_GENERAL_NAME_new_null());
  if (!names) return std::unexpected(openssl_error("subject alternative names"));
  for (const auto& domain : domains) {
    GENERAL_NAME* name = GENERAL_NAME_new();
    ASN1_IA5STRING* text = ASN1_IA5STRING_new();
    if (name == nullptr || text == nullptr ||
        ASN1_STRING_set(text, domain.data(), static_cast<int>(domain.size())) != 1) {
      GENERAL_NAME_free(name);
      ASN1_IA5STRING_free(text);
      return std::unexpected(openssl_error("subject alternative names"));
    }
    GENERAL_NAME_set0_value(name, GEN_DNS, text);
    if (sk_GENERAL_NAME_push(names.get(), name) == 0) {
      GENERAL_NAME_free(name);
      return std::unexpected(openssl_error("subject alternative names"));
    }
  }
  return names;
}

// A subject of one CN, or an empty one when the name is too long for a CN.
bool set_common_name(X509_NAME* subject, std::string_view domain) {
  if (domain.size() > 64) return true;
  return X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(domain.data()),
                                    static_cast<int>(domain.size()), -1, 0) == 1;
}

}  // namespace

core::Result<std::shared_ptr<const CertifiedKey>> CertifiedKey::from_pem(std::string_view chain_pem,
                                                                         std::string_view key_pem) {
  OpenSslPtr<BIO, BIO_free> bio(BIO_new_mem_buf(chain_pem.data(), static_cast<int>(chain_pem.size())));
  if (!bio) return std::unexpected(openssl_error("read certificate chain"));
  std::vector<Certificate> chain;
  while (X509* cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) chain.emplace_back(cert);
  ERR_clear_error();  // the end of the input
  if (chain.empty()) return std::unexpected(core::Error("the certificate chain holds no certificate", "acme.crypto"));
  auto key = DIDIZ_TRY(read_private_key_pem(key_pem));
  if (X509_check_private_key(chain.front().get(), key.get()) != 1)
    return std::unexpected(openssl_error("the private key does not match the certificate"));
  const auto not_before = DIDIZ_TRY(to_time_point(X509_get0_notBefore(chain.front().get())));
  const auto not_after = DIDIZ_TRY(to_time_point(X509_get0_notAfter(chain.front().get())));
  return std::make_shared<const CertifiedKey>(std::move(chain), std::move(key), not_before, not_after);
}

std::shared_ptr<const CertifiedKey> CertifiedKey::from_parts(Certificate leaf, PrivateKey key) {
  auto not_before = to_time_point(X509_get0_notBefore(leaf.get()));
  auto not_after = to_time_point(X509_get0_notAfter(leaf.get()));
  std::vector<Certificate> chain;
  chain.push_back(std::move(leaf));
  return std::make_shared<const CertifiedKey>(std::move(chain), std::move(key), not_before.value_or(SystemTime{}),
                                              not_after.value_or(SystemTime{}));
}

bool CertifiedKey::covers(const std::vector<std::string>& domains) const {
  for (const auto& domain : domains)
    if (X509_check_host(leaf(), domain.data(), domain.size(), X509_CHECK_FLAG_NEVER_CHECK_SUBJECT, nullptr) != 1)
      return false;
  return true;
}

core::Result<std::string> acme_identifier_extension_der(std::string_view key_authorization) {
  auto ext = DIDIZ_TRY(identifier_extension(key_authorization));
  unsigned char* der = nullptr;
  const int len = i2d_X509_EXTENSION(ext.get(), &der);
  if (len <= 0) return std::unexpected(openssl_error("encode acmeIdentifier extension"));
  std::string out(reinterpret_cast<const char*>(der), static_cast<std::size_t>(len));
  OPENSSL_free(der);
  return out;
}

core::Result<std::shared_ptr<const CertifiedKey>> validation_certificate(std::string_view domain,
                                                                         std::string_view key_authorization) {
  auto key = DIDIZ_TRY(generate_p256_key());
  Certificate cert(X509_new());
  if (!cert) return std::unexpected(openssl_error("validation certificate"));
  OpenSslPtr<BIGNUM, BN_free> serial(BN_new());
  bool ok = serial && BN_rand(serial.get(), 127, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) == 1 &&
            BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert.get())) != nullptr;
  ok = ok && X509_set_version(cert.get(), 2) == 1;
  ok = ok && X509_gmtime_adj(X509_getm_notBefore(cert.get()), -24L * 3600) != nullptr;
  ok = ok && X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7L * 24 * 3600) != nullptr;
  ok = ok && set_common_name(X509_get_subject_name(cert.get()), domain);
  ok = ok && X509_set_issuer_name(cert.get(), X509_get_subject_name(cert.get())) == 1;
  ok = ok && X509_set_pubkey(cert.get(), key.get()) == 1;
  if (!ok) return std::unexpected(openssl_error("validation certificate"));
  auto names = DIDIZ_TRY(dns_names({std::string(domain)}));
  if (X509_add1_ext_i2d(cert.get(), NID_subject_alt_name, names.get(), 0, X509V3_ADD_DEFAULT) != 1)
    return std::unexpected(openssl_error("validation certificate names"));
  auto ext = DIDIZ_TRY(identifier_extension(key_authorization));
  if (X509_add_ext(cert.get(), ext.get(), -1) != 1)
    return std::unexpected(openssl_error("validation certificate extension"));
  if (X509_sign(cert.get(), key.get(), EVP_sha256()) <= 0)
    return std::unexpected(openssl_error("sign validation certificate"));
  return CertifiedKey::from_parts(std::move(cert), std::move(key));
}

core::Result<std::string> certificate_request_der(const std::vector<std::string>& domains, EVP_PKEY* key) {
  if (domains.empty()) return std::unexpected(core::Error("a certificate request needs a domain", "acme.crypto"));
  OpenSslPtr<X509_REQ, X509_REQ_free> req(X509_REQ_new());
  if (!req || X509_REQ_set_version(req.get(), 0) != 1 ||
      !set_common_name(X509_REQ_get_subject_name(req.get()), domains.front()) ||
      X509_REQ_set_pubkey(req.get(), key) != 1)
    return std::unexpected(openssl_error("certificate request"));
  auto names = DIDIZ_TRY(dns_names(domains));
  std::unique_ptr<STACK_OF(X509_EXTENSION), ExtensionsFree> exts(sk_X509_EXTENSION_new_null());
  X509_EXTENSION* san = X509V3_EXT_i2d(NID_subject_alt_name, 0, names.get());
  if (!exts || san == nullptr || sk_X509_EXTENSION_push(exts.get(), san) == 0) {
    X509_EXTENSION_free(san);
    return std::unexpected(openssl_error("certificate request names"));
  }
  if (X509_REQ_add_extensions(req.get(), exts.get()) != 1 || X509_REQ_sign(req.get(), key, EVP_sha256()) <= 0)
    return std::unexpected(openssl_error("sign certificate request"));
  unsigned char* der = nullptr;
  const int len = i2d_X509_REQ(req.get(), &der);
  if (len <= 0) return std::unexpected(openssl_error("encode certificate request"));
  std::string out(reinterpret_cast<const char*>(der), static_cast<std::size_t>(len));
  OPENSSL_free(der);
  return out;
}

}  // namespace didiz::app::acme
