#pragma once
// What the ACME listener's handshakes read while the ACME state writes it:
// the deployed certificate and the validation certificates of pending
// TLS-ALPN-01 authorizations.
//
// DeployedCertificate holds the one certificate regular handshakes serve; the
// state swaps it in whole, and each handshake takes the value current at its
// start. ValidationCertificates maps a DNS name (lower case) to the
// validation certificate the authority is to find there while its
// authorization is pending.
//
// Thread-safety: every method may be called from any thread at once.

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "app/acme/certificates.hpp"

namespace didiz::app::acme {

class DeployedCertificate {
 public:
  // The current certificate, or null before the first one is deployed.
  std::shared_ptr<const CertifiedKey> current() const { return current_.load(); }
  void deploy(std::shared_ptr<const CertifiedKey> cert) { current_.store(std::move(cert)); }

 private:
  std::atomic<std::shared_ptr<const CertifiedKey>> current_;
};

class ValidationCertificates {
 public:
  void put(std::string_view domain, std::shared_ptr<const CertifiedKey> cert);
  void remove(std::string_view domain);
  // The certificate for `domain` (any letter case), or null.
  std::shared_ptr<const CertifiedKey> find(std::string_view domain) const;

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::shared_ptr<const CertifiedKey>, std::less<>> by_domain_;
};

}  // namespace didiz::app::acme
