#include "net/tls.hpp"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstring>

namespace didiz::net {

namespace {

struct Section {
  std::string name;
  std::string der;
};

// Walks the PEM sections of `pem`. Answers false on a malformed section.
bool read_sections(std::string_view pem, std::vector<Section>& out) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (bio == nullptr) return false;
  bool ok = true;
  for (;;) {
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long len = 0;
    ERR_clear_error();
    if (PEM_read_bio(bio, &name, &header, &data, &len) == 0) {
      unsigned long err = ERR_peek_last_error();
      if (!(ERR_GET_LIB(err) == ERR_LIB_PEM && ERR_GET_REASON(err) == PEM_R_NO_START_LINE)) ok = false;
      ERR_clear_error();
      break;
    }
    out.push_back(Section{name, std::string(reinterpret_cast<char*>(data), static_cast<std::size_t>(len))});
    OPENSSL_free(name);
    OPENSSL_free(header);
    OPENSSL_free(data);
  }
  BIO_free(bio);
  return ok;
}

X509* x509_from_der(const std::string& der) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
  X509* cert = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
  if (cert != nullptr && p != reinterpret_cast<const unsigned char*>(der.data()) + der.size()) {
    X509_free(cert);
    return nullptr;
  }
  return cert;
}

EVP_PKEY* key_from_section(const Section& s) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(s.der.data());
  long len = static_cast<long>(s.der.size());
  if (s.name == "PRIVATE KEY") return d2i_AutoPrivateKey(nullptr, &p, len);
  if (s.name == "RSA PRIVATE KEY") return d2i_PrivateKey(EVP_PKEY_RSA, nullptr, &p, len);
  if (s.name == "EC PRIVATE KEY") return d2i_PrivateKey(EVP_PKEY_EC, nullptr, &p, len);
  return nullptr;
}

}  // namespace

struct TlsMaterial::Impl {
  std::vector<X509*> roots;
  std::vector<X509*> chain;
  EVP_PKEY* key = nullptr;
  ~Impl() {
    for (X509* c : roots) X509_free(c);
    for (X509* c : chain) X509_free(c);
    EVP_PKEY_free(key);
  }
};

TlsMaterial::TlsMaterial() : impl_(std::make_unique<Impl>()) {}
TlsMaterial::~TlsMaterial() = default;

std::shared_ptr<TlsMaterial> TlsMaterial::empty() { return std::shared_ptr<TlsMaterial>(new TlsMaterial()); }

std::expected<std::vector<std::string>, PemError> TlsMaterial::parse_certificates(std::string_view pem) {
  std::vector<Section> sections;
  if (!read_sections(pem, sections)) return std::unexpected(PemError::kInvalid);
  std::vector<std::string> certs;
  for (auto& s : sections) {
    if (s.name != "CERTIFICATE") continue;
    X509* c = x509_from_der(s.der);
    if (c == nullptr) return std::unexpected(PemError::kInvalid);
    X509_free(c);
    certs.push_back(std::move(s.der));
  }
  if (certs.empty()) return std::unexpected(PemError::kEmpty);
  return certs;
}

std::expected<TlsMaterial::IdentityDer, PemError> TlsMaterial::parse_identity(std::string_view pem) {
  std::vector<Section> sections;
  if (!read_sections(pem, sections)) return std::unexpected(PemError::kInvalid);
  IdentityDer id;
  EVP_PKEY* last_key = nullptr;
  for (auto& s : sections) {
    if (s.name == "CERTIFICATE") {
      X509* c = x509_from_der(s.der);
      if (c == nullptr) {
        EVP_PKEY_free(last_key);
        return std::unexpected(PemError::kInvalid);
      }
      X509_free(c);
      id.chain.push_back(std::move(s.der));
    } else if (s.name == "PRIVATE KEY" || s.name == "RSA PRIVATE KEY" || s.name == "EC PRIVATE KEY") {
      EVP_PKEY* k = key_from_section(s);
      if (k == nullptr) {
        EVP_PKEY_free(last_key);
        return std::unexpected(PemError::kInvalid);
      }
      EVP_PKEY_free(last_key);
      last_key = k;
    } else {
      EVP_PKEY_free(last_key);
      return std::unexpected(PemError::kInvalid);
    }
  }
  if (last_key == nullptr || id.chain.empty()) {
    EVP_PKEY_free(last_key);
    return std::unexpected(PemError::kInvalid);
  }
  unsigned char* der = nullptr;
  int len = i2d_PrivateKey(last_key, &der);
  EVP_PKEY_free(last_key);
  if (len <= 0) return std::unexpected(PemError::kInvalid);
  id.key_der.assign(reinterpret_cast<char*>(der), static_cast<std::size_t>(len));
  OPENSSL_free(der);
  return id;
}

std::shared_ptr<TlsMaterial> TlsMaterial::from_der(const std::vector<std::string>& roots,
                                                   const IdentityDer* identity) {
  auto m = std::shared_ptr<TlsMaterial>(new TlsMaterial());
  for (const auto& der : roots) {
    if (X509* c = x509_from_der(der)) m->impl_->roots.push_back(c);
  }
  if (identity != nullptr) {
    for (const auto& der : identity->chain) {
      if (X509* c = x509_from_der(der)) m->impl_->chain.push_back(c);
    }
    const unsigned char* p = reinterpret_cast<const unsigned char*>(identity->key_der.data());
    m->impl_->key = d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(identity->key_der.size()));
  }
  return m;
}

std::size_t TlsMaterial::root_count() const { return impl_->roots.size(); }
bool TlsMaterial::has_identity() const { return impl_->key != nullptr && !impl_->chain.empty(); }

bool TlsMaterial::apply(void* ssl_ctx) const {
  auto* ctx = static_cast<SSL_CTX*>(ssl_ctx);
  X509_STORE* store = SSL_CTX_get_cert_store(ctx);
  for (X509* c : impl_->roots) {
    if (X509_STORE_add_cert(store, c) != 1) {
      // A root already present (the system store holds it) is not a failure.
      unsigned long err = ERR_peek_last_error();
      if (ERR_GET_REASON(err) != X509_R_CERT_ALREADY_IN_HASH_TABLE) return false;
      ERR_clear_error();
    }
  }
  if (has_identity()) {
    if (SSL_CTX_use_certificate(ctx, impl_->chain.front()) != 1) return false;
    SSL_CTX_clear_extra_chain_certs(ctx);
    for (std::size_t i = 1; i < impl_->chain.size(); ++i) {
      X509_up_ref(impl_->chain[i]);
      if (SSL_CTX_add_extra_chain_cert(ctx, impl_->chain[i]) != 1) {
        X509_free(impl_->chain[i]);
        return false;
      }
    }
    if (SSL_CTX_use_PrivateKey(ctx, impl_->key) != 1) return false;
    if (SSL_CTX_check_private_key(ctx) != 1) return false;
  }
  return true;
}

}  // namespace didiz::net
