#include "app/acme/tls_acceptor.hpp"

#include <openssl/ssl.h>
#include <openssl/tls1.h>


namespace didiz::app::acme {
namespace {

namespace ssl = boost::asio::ssl;

struct AcmeContext {
  ssl::context context{ssl::context::tls_server};
  std::shared_ptr<const DeployedCertificate> deployed;
  std::shared_ptr<const ValidationCertificates> validations;
};

// Marks a connection whose handshake is a TLS-ALPN-01 validation.
int validation_index() {
  static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}
char validation_marker;

bool is_validation(SSL* s) { return SSL_get_ex_data(s, validation_index()) == &validation_marker; }

std::span<const unsigned char> extension(SSL* s, unsigned type) {
  const unsigned char* data = nullptr;
  std::size_t len = 0;
  if (SSL_client_hello_get0_ext(s, type, &data, &len) != 1) return {};
  return {data, len};
}

bool use_certificate(SSL* s, const CertifiedKey& cert) {
  STACK_OF(X509)* chain = sk_X509_new_null();
  if (chain == nullptr) return false;
  for (std::size_t i = 1; i < cert.chain().size(); ++i) sk_X509_push(chain, cert.chain()[i].get());
  const int ok = SSL_use_cert_and_key(s, cert.leaf(), cert.key(), chain, 1);
  sk_X509_free(chain);  // the SSL took its own references
  return ok == 1;
}

int on_client_hello(SSL* s, int* alert, void* arg) {
  const auto* ctx = static_cast<const AcmeContext*>(arg);
  const auto alpn = parse_alpn_extension(extension(s, TLSEXT_TYPE_application_layer_protocol_negotiation));
  if (!alpn || alpn->size() != 1 || alpn->front() != kAcmeTlsAlpn) return SSL_CLIENT_HELLO_SUCCESS;
  const auto name = parse_server_name_extension(extension(s, TLSEXT_TYPE_server_name));
  const auto cert = name ? ctx->validations->find(*name) : nullptr;
  if (!cert || !use_certificate(s, *cert)) {
    *alert = SSL_AD_UNRECOGNIZED_NAME;
    return SSL_CLIENT_HELLO_ERROR;
  }
  SSL_set_ex_data(s, validation_index(), &validation_marker);
  return SSL_CLIENT_HELLO_SUCCESS;
}

int on_certificate(SSL* s, void* arg) {
  if (is_validation(s)) return 1;  // chosen at the ClientHello
  const auto* ctx = static_cast<const AcmeContext*>(arg);
  const auto current = ctx->deployed->current();
  if (!current) return 1;  // nothing deployed yet: the handshake finds no certificate
  return use_certificate(s, *current) ? 1 : 0;
}

int select_alpn(SSL* s, const unsigned char** out, unsigned char* outlen, const unsigned char* in,
                unsigned int inlen, void*) {
  if (!is_validation(s)) return SSL_TLSEXT_ERR_NOACK;
  // The ClientHello offered exactly this one protocol.
  if (inlen != kAcmeTlsAlpn.size() + 1) return SSL_TLSEXT_ERR_ALERT_FATAL;
  *out = in + 1;
  *outlen = static_cast<unsigned char>(kAcmeTlsAlpn.size());
  return SSL_TLSEXT_ERR_OK;
}

// A finished validation handshake reads as closed, so nothing is served.
void on_info(const SSL* s, int where, int) {
  if ((where & SSL_CB_HANDSHAKE_DONE) != 0 && is_validation(const_cast<SSL*>(s)))
    SSL_set_shutdown(const_cast<SSL*>(s), SSL_get_shutdown(s) | SSL_RECEIVED_SHUTDOWN);
}

}  // namespace

std::optional<std::vector<std::string>> parse_alpn_extension(std::span<const unsigned char> body) {
  if (body.size() < 2) return std::nullopt;
  const std::size_t total = (std::size_t{body[0]} << 8) | body[1];
  if (total != body.size() - 2 || total == 0) return std::nullopt;
  std::vector<std::string> names;
  for (std::size_t i = 2; i < body.size();) {
    const std::size_t len = body[i];
    if (len == 0 || i + 1 + len > body.size()) return std::nullopt;
    names.emplace_back(reinterpret_cast<const char*>(body.data() + i + 1), len);
    i += 1 + len;
  }
  return names;
}

std::optional<std::string> parse_server_name_extension(std::span<const unsigned char> body) {
  if (body.size() < 2) return std::nullopt;
  const std::size_t total = (std::size_t{body[0]} << 8) | body[1];
  if (total != body.size() - 2) return std::nullopt;
  for (std::size_t i = 2; i + 3 <= body.size();) {
    const unsigned type = body[i];
    const std::size_t len = (std::size_t{body[i + 1]} << 8) | body[i + 2];
    if (i + 3 + len > body.size()) return std::nullopt;
    if (type == TLSEXT_NAMETYPE_host_name && len > 0)
      return std::string(reinterpret_cast<const char*>(body.data() + i + 3), len);
    i += 3 + len;
  }
  return std::nullopt;
}

core::Result<std::shared_ptr<ssl::context>> acme_tls_context(std::shared_ptr<const DeployedCertificate> deployed,
                                                             std::shared_ptr<const ValidationCertificates> validations) {
  if (validation_index() < 0) return core::fail("TLS connection data index", "acme");
  auto holder = std::make_shared<AcmeContext>();
  holder->deployed = std::move(deployed);
  holder->validations = std::move(validations);
  SSL_CTX* ctx = holder->context.native_handle();
  boost::system::error_code ec;
  holder->context.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                                  ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1 | ssl::context::no_compression,
                              ec);
  if (ec) return core::fail("ACME TLS context: " + ec.message(), "acme");
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
  SSL_CTX_set_client_hello_cb(ctx, on_client_hello, holder.get());
  SSL_CTX_set_cert_cb(ctx, on_certificate, holder.get());
  SSL_CTX_set_alpn_select_cb(ctx, select_alpn, holder.get());
  SSL_CTX_set_info_callback(ctx, on_info);
  // The context shares the holder's life, so the callbacks' argument outlives it.
  return std::shared_ptr<ssl::context>(holder, &holder->context);
}

}  // namespace didiz::app::acme
