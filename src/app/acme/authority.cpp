#include "app/acme/authority.hpp"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <cstdlib>
#include <memory>

#include "app/acme/keys.hpp"
#include "app/acme/web_roots.hpp"
#include "core/try.hpp"
#include "core/env/file_system.hpp"
#include "core/text/ascii_case.hpp"

namespace didiz::app::acme {
namespace {

constexpr std::size_t kMaxCaFile = 4 << 20;

// Adds every certificate of `pem` to `store`; the number added.
core::Result<std::size_t> add_pem(X509_STORE* store, std::string_view pem, std::string_view what) {
  OpenSslPtr<BIO, BIO_free> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) return std::unexpected(openssl_error(what));
  std::size_t added = 0;
  while (X509* cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
    const int ok = X509_STORE_add_cert(store, cert);
    X509_free(cert);
    if (ok != 1) return std::unexpected(openssl_error(what));
    ++added;
  }
  ERR_clear_error();  // the end of the input
  return added;
}

}  // namespace

std::optional<std::string> process_env(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

core::Result<Authority> choose_authority(bool staging, const EnvLookup& env) {
  Authority authority{std::string(staging ? kStagingDirectory : kProductionDirectory), std::nullopt};
  if (auto url = env(kDirectoryVariable)) {
    if (url->size() < 8 || !core::text::ascii_iequals(std::string_view(*url).substr(0, 8), "https://"))
      return core::fail(std::string(kDirectoryVariable) + " must be an https URL, not " + *url, "acme");
    authority.directory_url = std::move(*url);
  }
  if (auto file = env(kCaFileVariable)) authority.extra_ca_file = std::filesystem::path(*file);
  return authority;
}

core::Result<net::TlsSettings> authority_tls(const Authority& authority) {
  std::shared_ptr<X509_STORE> store(X509_STORE_new(), OpenSslFree<X509_STORE_free>{});
  if (!store) return std::unexpected(openssl_error("ACME trust store"));
  for (const auto pem : web_root_certificates()) DIDIZ_TRY(add_pem(store.get(), pem, "built-in web root"));
  if (authority.extra_ca_file) {
    const auto& path = *authority.extra_ca_file;
    auto pem = core::env::read_file(path, kMaxCaFile);
    if (!pem) return core::fail("read " + std::string(kCaFileVariable) + ": " + pem.error().message(), "acme");
    const std::size_t added = DIDIZ_TRY(add_pem(store.get(), *pem, "read " + path.string()));
    if (added == 0) return core::fail(path.string() + " holds no PEM certificate", "acme");
  }
  net::TlsSettings tls;
  tls.verify_peer = true;
  tls.ssl_ctx_hook = [store](void* ctx) {
    // The context takes one reference; our copy stays for the next connection.
    if (X509_STORE_up_ref(store.get()) != 1) return false;
    SSL_CTX_set_cert_store(static_cast<SSL_CTX*>(ctx), store.get());
    return true;
  };
  return tls;
}

}  // namespace didiz::app::acme
