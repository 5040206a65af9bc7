#include "http/server/tls_config.hpp"

#include <openssl/ssl.h>

#include <utility>

#include "core/env/file_system.hpp"

namespace didiz::http::server {
namespace {

namespace ssl = boost::asio::ssl;

// A certificate chain or key file is a few kilobytes; the bound only stops a
// wrong path (a device, a huge file) from being read into memory whole.
constexpr std::size_t kTlsFileLimit = std::size_t{16} << 20;

core::Result<std::string> read_file(const std::filesystem::path& path) {
  auto bytes = core::env::read_file(path, kTlsFileLimit);
  if (!bytes) return std::unexpected(bytes.error().to_error().context("read " + path.string()));
  return std::move(*bytes);
}

// The ALPN protocols offered, in wire form, and the server's choice: the
// first of ours that the client also offers.
int select_alpn(SSL*, const unsigned char** out, unsigned char* outlen, const unsigned char* in, unsigned int inlen,
                void* arg) {
  const auto* ours = static_cast<const std::vector<std::string>*>(arg);
  for (const auto& proto : *ours) {
    for (unsigned int i = 0; i < inlen;) {
      const unsigned len = in[i];
      if (i + 1 + len > inlen) break;
      if (len == proto.size() && std::equal(proto.begin(), proto.end(), in + i + 1)) {
        *out = in + i + 1;
        *outlen = static_cast<unsigned char>(len);
        return SSL_TLSEXT_ERR_OK;
      }
      i += 1 + len;
    }
  }
  return SSL_TLSEXT_ERR_NOACK;
}

struct ContextWithAlpn {
  ssl::context context{ssl::context::tls_server};
  std::vector<std::string> alpn;
};

}  // namespace

std::size_t count_private_keys(std::string_view pem) {
  std::size_t count = 0;
  for (std::string_view marker : {"-----BEGIN PRIVATE KEY-----", "-----BEGIN RSA PRIVATE KEY-----",
                                  "-----BEGIN EC PRIVATE KEY-----"}) {
    for (auto at = pem.find(marker); at != std::string_view::npos; at = pem.find(marker, at + marker.size()))
      ++count;
  }
  return count;
}

core::Result<std::shared_ptr<ssl::context>> load_tls_config(const std::filesystem::path& cert,
                                                            const std::filesystem::path& key,
                                                            std::vector<std::string> alpn) {
  const std::string context = "load TLS cert " + cert.string() + " and key " + key.string();
  auto fail = [&](core::Error cause) { return std::unexpected(std::move(cause).context(context)); };
  auto cert_pem = read_file(cert);
  if (!cert_pem) return fail(std::move(cert_pem.error()));
  auto key_pem = read_file(key);
  if (!key_pem) return fail(std::move(key_pem.error()));
  const std::size_t keys = count_private_keys(*key_pem);
  if (keys != 1)
    return fail(core::Error(key.string() + " holds " + std::to_string(keys) + " private keys; exactly one is needed"));

  auto holder = std::make_shared<ContextWithAlpn>();
  holder->alpn = std::move(alpn);
  auto& ctx = holder->context;
  boost::system::error_code ec;
  ctx.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                      ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1,
                  ec);
  if (!ec) ctx.use_certificate_chain(boost::asio::buffer(*cert_pem), ec);
  if (ec) return fail(core::Error("certificate: " + ec.message()));
  ctx.use_private_key(boost::asio::buffer(*key_pem), ssl::context::pem, ec);
  if (ec) return fail(core::Error("private key: " + ec.message()));
  if (SSL_CTX_check_private_key(ctx.native_handle()) != 1)
    return fail(core::Error("private key does not match the certificate"));
  SSL_CTX_set_min_proto_version(ctx.native_handle(), TLS1_2_VERSION);
  ctx.set_verify_mode(ssl::verify_none);
  SSL_CTX_set_alpn_select_cb(ctx.native_handle(), select_alpn, &holder->alpn);
  // The context shares the holder's life, so the ALPN list outlives it.
  return std::shared_ptr<ssl::context>(holder, &holder->context);
}

}  // namespace didiz::http::server
