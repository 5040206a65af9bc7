#include "app/acme/keys.hpp"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/pem.h>

#include <algorithm>

#include "core/try.hpp"
#include "core/codec/json_writer.hpp"
#include "core/crypto/hasher.hpp"
#include "core/text/base64.hpp"

namespace didiz::app::acme {
namespace {

core::Result<std::string> coordinate(EVP_PKEY* key, const char* name) {
  BIGNUM* raw = nullptr;
  if (EVP_PKEY_get_bn_param(key, name, &raw) != 1) return std::unexpected(openssl_error("read EC public key"));
  OpenSslPtr<BIGNUM, BN_free> bn(raw);
  std::string out(32, '\0');
  if (BN_bn2binpad(bn.get(), reinterpret_cast<unsigned char*>(out.data()), 32) != 32)
    return std::unexpected(openssl_error("EC coordinate is not 32 bytes"));
  return out;
}

}  // namespace

core::Error openssl_error(std::string_view what) {
  const unsigned long code = ERR_get_error();
  std::string text(what);
  if (code != 0) {
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    text += ": ";
    text += buf;
  }
  ERR_clear_error();
  return core::Error(std::move(text), "acme.crypto");
}

core::Result<PrivateKey> generate_p256_key() {
  PrivateKey key(EVP_EC_gen("P-256"));
  if (!key) return std::unexpected(openssl_error("generate P-256 key"));
  return key;
}

core::Result<std::string> private_key_pem(EVP_PKEY* key) {
  OpenSslPtr<BIO, BIO_free> bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1)
    return std::unexpected(openssl_error("write private key"));
  char* data = nullptr;
  const long len = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(len));
}

core::Result<PrivateKey> read_private_key_pem(std::string_view pem) {
  OpenSslPtr<BIO, BIO_free> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  PrivateKey key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
  if (!key) return std::unexpected(openssl_error("read private key"));
  return key;
}

std::string canonical_jwk(std::vector<std::pair<std::string, std::string>> members) {
  std::sort(members.begin(), members.end());
  std::string out;
  core::codec::JsonWriter w(out);
  w.begin_object();
  for (const auto& [name, value] : members) {
    w.key(name);
    w.string(value);
  }
  w.end_object();
  return out;
}

core::Result<std::string> ec_public_jwk(EVP_PKEY* key) {
  const auto x = DIDIZ_TRY(coordinate(key, OSSL_PKEY_PARAM_EC_PUB_X));
  const auto y = DIDIZ_TRY(coordinate(key, OSSL_PKEY_PARAM_EC_PUB_Y));
  return canonical_jwk({{"crv", "P-256"},
                        {"kty", "EC"},
                        {"x", core::text::base64url_encode(x)},
                        {"y", core::text::base64url_encode(y)}});
}

std::string jwk_thumbprint(std::string_view canonical_jwk_json) {
  core::crypto::Hasher hasher(core::crypto::HashAlgorithm::kSha256);
  hasher.update(canonical_jwk_json);
  return core::text::base64url_encode(hasher.finish());
}

core::Result<std::string> sign_es256(EVP_PKEY* key, std::string_view input) {
  OpenSslPtr<EVP_MD_CTX, EVP_MD_CTX_free> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key) != 1)
    return std::unexpected(openssl_error("start ES256 signature"));
  std::size_t der_len = 0;
  const auto* in = reinterpret_cast<const unsigned char*>(input.data());
  if (EVP_DigestSign(ctx.get(), nullptr, &der_len, in, input.size()) != 1)
    return std::unexpected(openssl_error("ES256 signature"));
  std::string der(der_len, '\0');
  if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(der.data()), &der_len, in, input.size()) != 1)
    return std::unexpected(openssl_error("ES256 signature"));
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  OpenSslPtr<ECDSA_SIG, ECDSA_SIG_free> sig(d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der_len)));
  if (!sig) return std::unexpected(openssl_error("read ES256 signature"));
  std::string raw(64, '\0');
  auto* out = reinterpret_cast<unsigned char*>(raw.data());
  if (BN_bn2binpad(ECDSA_SIG_get0_r(sig.get()), out, 32) != 32 ||
      BN_bn2binpad(ECDSA_SIG_get0_s(sig.get()), out + 32, 32) != 32)
    return std::unexpected(openssl_error("ES256 signature half is not 32 bytes"));
  return raw;
}

std::string key_authorization(std::string_view token, std::string_view thumbprint) {
  std::string out(token);
  out += '.';
  out += thumbprint;
  return out;
}

}  // namespace didiz::app::acme
