#pragma once
// Certificates of the ACME mode: a served chain with its key, the
// TLS-ALPN-01 validation certificate and the certificate signing request.
//
// CertifiedKey is a parsed PEM chain (leaf first) with the private key that
// matches the leaf, and the leaf's validity window. The validation
// certificate is self-signed for one DNS name and carries the critical
// acmeIdentifier extension (OID 1.3.6.1.5.5.7.1.31) whose value is the DER
// OCTET STRING of SHA-256(key authorization).
//
// Thread-safety: a CertifiedKey is immutable once built and shared between
// handshakes through shared_ptr<const CertifiedKey>.

#include <openssl/x509.h>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/acme/keys.hpp"
#include "core/error.hpp"

namespace didiz::app::acme {

using Certificate = OpenSslPtr<X509, X509_free>;

using SystemTime = std::chrono::system_clock::time_point;

class CertifiedKey {
 public:
  // Parses every CERTIFICATE of `chain_pem` (leaf first) and the key of
  // `key_pem`; fails when there is no certificate, the key is unreadable or
  // does not match the leaf.
  static core::Result<std::shared_ptr<const CertifiedKey>> from_pem(std::string_view chain_pem,
                                                                    std::string_view key_pem);
  // A one-certificate chain (the validation certificate).
  static std::shared_ptr<const CertifiedKey> from_parts(Certificate leaf, PrivateKey key);

  X509* leaf() const { return chain_.front().get(); }
  EVP_PKEY* key() const { return key_.get(); }
  const std::vector<Certificate>& chain() const { return chain_; }
  SystemTime not_before() const { return not_before_; }
  SystemTime not_after() const { return not_after_; }
  // True when the leaf names every one of `domains` (SAN DNS names).
  bool covers(const std::vector<std::string>& domains) const;

  CertifiedKey(std::vector<Certificate> chain, PrivateKey key, SystemTime not_before, SystemTime not_after)
      : chain_(std::move(chain)), key_(std::move(key)), not_before_(not_before), not_after_(not_after) {}

 private:
  std::vector<Certificate> chain_;
  PrivateKey key_;
  SystemTime not_before_;
  SystemTime not_after_;
};

inline constexpr std::string_view kAcmeIdentifierOid = "1.3.6.1.5.5.7.1.31";

// The DER of the whole acmeIdentifier Extension (SEQUENCE of the OID, the
// critical flag TRUE and the OCTET STRING wrapping OCTET STRING(SHA-256)).
core::Result<std::string> acme_identifier_extension_der(std::string_view key_authorization);

// The self-signed validation certificate for `domain` with a fresh P-256 key.
core::Result<std::shared_ptr<const CertifiedKey>> validation_certificate(std::string_view domain,
                                                                         std::string_view key_authorization);

// A DER certificate signing request for `domains` (subject CN and SAN DNS
// names), signed with `key`.
core::Result<std::string> certificate_request_der(const std::vector<std::string>& domains, EVP_PKEY* key);

}  // namespace didiz::app::acme
