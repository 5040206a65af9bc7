#pragma once
// The trust roots of sign-in providers' TLS: the operating system's store (or
// the file and directory that SSL_CERT_FILE and SSL_CERT_DIR name) plus the
// certificates of a custom CA file. One function builds them for both kinds
// of provider (OIDC HTTP clients and LDAP StartTLS).
//
// Thread-safety: a LoginTrustRoots is immutable once built and may be applied
// to any number of TLS contexts at once.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace didiz::driver::login {

inline constexpr std::size_t kMaxCaFileBytes = 1'048'576;
inline constexpr std::string_view kCaFileTooLarge = "CA file exceeds 1048576 bytes";

// The bytes of a CA file, refusing one longer than 1,048,576 bytes (at most
// one byte more is read). Failures carry the file system's error or
// kCaFileTooLarge.
core::Result<std::string> read_ca_file(const std::filesystem::path& path);

enum class CaPemError : std::uint8_t {
  kInvalid,         // not valid PEM, or a certificate unusable as an anchor
  kNoCertificates,  // no certificate block
};

class LoginTrustRoots {
 public:
  ~LoginTrustRoots();
  LoginTrustRoots(const LoginTrustRoots&) = delete;
  LoginTrustRoots& operator=(const LoginTrustRoots&) = delete;

  // The system store (certificates that fail to load are skipped; an empty
  // store is no error) plus every certificate block of `custom_ca_pem`.
  static std::expected<std::shared_ptr<const LoginTrustRoots>, CaPemError> build(
      std::optional<std::string_view> custom_ca_pem);

  // Makes these roots the verification store of an OpenSSL SSL_CTX*.
  bool apply(void* ssl_ctx) const;

  std::size_t custom_certificates() const { return custom_; }

 private:
  LoginTrustRoots() = default;
  void* store_ = nullptr;  // X509_STORE*
  std::size_t custom_ = 0;
};

}  // namespace didiz::driver::login
