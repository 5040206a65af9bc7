#include "driver/login/trust_roots.hpp"

#include <fcntl.h>

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "core/env/file_system.hpp"
#include "net/tls.hpp"

namespace didiz::driver::login {

core::Result<std::string> read_ca_file(const std::filesystem::path& path) {
  auto fd = core::env::open_file(path, O_RDONLY);
  if (!fd) return std::unexpected(core::Error("failed to open " + path.string()));
  // One byte past the bound tells a file that is too large.
  std::string bytes(kMaxCaFileBytes + 1, '\0');
  auto n = core::env::read_full(fd->get(), bytes);
  if (!n) return std::unexpected(core::Error("failed to read " + path.string()));
  bytes.resize(*n);
  if (bytes.size() > kMaxCaFileBytes) return std::unexpected(core::Error(std::string(kCaFileTooLarge)));
  return bytes;
}

LoginTrustRoots::~LoginTrustRoots() { X509_STORE_free(static_cast<X509_STORE*>(store_)); }

std::expected<std::shared_ptr<const LoginTrustRoots>, CaPemError> LoginTrustRoots::build(
    std::optional<std::string_view> custom_ca_pem) {
  std::vector<std::string> custom;
  if (custom_ca_pem) {
    auto parsed = net::TlsMaterial::parse_certificates(*custom_ca_pem);
    if (!parsed) {
      return std::unexpected(parsed.error() == net::PemError::kEmpty ? CaPemError::kNoCertificates : CaPemError::kInvalid);
    }
    custom = std::move(*parsed);
  }
  std::shared_ptr<LoginTrustRoots> roots(new LoginTrustRoots());
  X509_STORE* store = X509_STORE_new();
  if (store == nullptr) return std::unexpected(CaPemError::kInvalid);
  roots->store_ = store;
  // The default paths honour SSL_CERT_FILE and SSL_CERT_DIR; what cannot be
  // loaded is skipped.
  (void)X509_STORE_set_default_paths(store);
  for (const auto& der : custom) {
    const auto* p = reinterpret_cast<const unsigned char*>(der.data());
    X509* cert = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
    if (cert == nullptr) return std::unexpected(CaPemError::kInvalid);
    const int added = X509_STORE_add_cert(store, cert);
    X509_free(cert);
    if (added != 1) return std::unexpected(CaPemError::kInvalid);
    ++roots->custom_;
  }
  return roots;
}

bool LoginTrustRoots::apply(void* ssl_ctx) const {
  SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(ssl_ctx), static_cast<X509_STORE*>(store_));
  return true;
}

}  // namespace didiz::driver::login
