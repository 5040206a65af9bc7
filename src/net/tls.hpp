#pragma once
// TLS material and settings for the HTTP engine's transfers.
//
// TlsMaterial holds parsed extra trust roots and an optional client identity
// (certificate chain and private key), read once with OpenSSL and shared by
// every transfer that uses it. TlsSettings say what a transfer asks of TLS:
// the minimum version, peer verification and the material. The engine applies
// material in libcurl's SSL-context callback, so the system trust store stays
// in place and the extra roots are added to it.
//
// Thread-safety: TlsMaterial is immutable after parsing and shared freely.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace didiz::net {

enum class PemError {
  kInvalid,     // a malformed section, or (identity) a section of another kind, no key or no certificate
  kEmpty,       // (certificates) no certificate section at all
};

class TlsMaterial {
 public:
  ~TlsMaterial();
  TlsMaterial(const TlsMaterial&) = delete;
  TlsMaterial& operator=(const TlsMaterial&) = delete;

  // Empty material: nothing added to the system roots, no identity.
  static std::shared_ptr<TlsMaterial> empty();

  // Parses every CERTIFICATE section of a PEM bundle, in order (sections of
  // other kinds are skipped). kEmpty when there is none.
  static std::expected<std::vector<std::string>, PemError> parse_certificates(std::string_view pem);
  // Parses one PEM identity: every CERTIFICATE joins the chain in order;
  // PRIVATE KEY, RSA PRIVATE KEY and EC PRIVATE KEY are keys and the last
  // one wins; any other section kind, a malformed section, no key or no
  // certificate is kInvalid. Answers the chain (DER) and the key (DER in its
  // type-specific form, read back with OpenSSL's automatic key decoder).
  struct IdentityDer {
    std::vector<std::string> chain;
    std::string key_der;
  };
  static std::expected<IdentityDer, PemError> parse_identity(std::string_view pem);

  // Material from DER certificates (extra roots) and an optional identity.
  static std::shared_ptr<TlsMaterial> from_der(const std::vector<std::string>& roots,
                                               const IdentityDer* identity);

  std::size_t root_count() const;
  bool has_identity() const;

  // Adds the roots to the context's store and installs the identity.
  // `ssl_ctx` is an OpenSSL SSL_CTX*. False when OpenSSL refuses.
  bool apply(void* ssl_ctx) const;

 private:
  TlsMaterial();
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

enum class TlsVersion : std::uint8_t { kTls12, kTls13 };

struct TlsSettings {
  TlsVersion min_version = TlsVersion::kTls12;  // no maximum is set
  bool verify_peer = true;                      // peer certificate and host name
  std::shared_ptr<const TlsMaterial> material;  // null: system roots only, no identity
  // Called last in the SSL-context callback with the SSL_CTX*, for settings
  // this record does not cover; false fails the transfer's connection.
  std::function<bool(void* ssl_ctx)> ssl_ctx_hook;
};

}  // namespace didiz::net
