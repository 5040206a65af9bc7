#include "identity/oidc/keys.hpp"

#include <memory>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include "core/codec/codec.hpp"
#include "core/text/base64.hpp"

namespace didiz::identity::oidc {
namespace {

namespace codec = core::codec;
using Kind = codec::Value::Kind;

const codec::Value* member(const codec::Value& object, std::string_view key) { return object.find(key); }

std::optional<std::string> string_member(const codec::Value& jwk, std::string_view key) {
  const auto* v = member(jwk, key);
  if (v == nullptr || v->is_null()) return std::nullopt;
  return v->as_string();
}

bool well_typed_jwk(const codec::Value& jwk) {
  if (jwk.kind() != Kind::kObject) return false;
  for (std::string_view key : {"kty", "use", "alg", "kid", "n", "e"}) {
    std::size_t seen = 0;
    for (const auto& [k, v] : jwk.as_object()) {
      if (k != key) continue;
      if (++seen > 1 || (v.kind() != Kind::kString && !v.is_null())) return false;
    }
  }
  if (const auto* ops = member(jwk, "key_ops"); ops != nullptr && !ops->is_null()) {
    if (ops->kind() != Kind::kArray) return false;
    for (const auto& op : ops->as_array()) {
      if (op.kind() != Kind::kString) return false;
    }
  }
  return true;
}

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct CtxFree {
  void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};
struct BnFree {
  void operator()(BIGNUM* p) const { BN_free(p); }
};
struct BldFree {
  void operator()(OSSL_PARAM_BLD* p) const { OSSL_PARAM_BLD_free(p); }
};
struct ParamFree {
  void operator()(OSSL_PARAM* p) const { OSSL_PARAM_free(p); }
};

std::unique_ptr<BIGNUM, BnFree> to_bn(std::string_view bytes) {
  return std::unique_ptr<BIGNUM, BnFree>(
      BN_bin2bn(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()), nullptr));
}

std::unique_ptr<EVP_PKEY, PkeyFree> rsa_key(const BIGNUM* n, const BIGNUM* e) {
  std::unique_ptr<OSSL_PARAM_BLD, BldFree> bld(OSSL_PARAM_BLD_new());
  if (!bld || OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_N, n) != 1 ||
      OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_E, e) != 1) {
    return nullptr;
  }
  std::unique_ptr<OSSL_PARAM, ParamFree> params(OSSL_PARAM_BLD_to_param(bld.get()));
  std::unique_ptr<EVP_PKEY_CTX, CtxFree> ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
  if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1) return nullptr;
  EVP_PKEY* out = nullptr;
  if (EVP_PKEY_fromdata(ctx.get(), &out, EVP_PKEY_PUBLIC_KEY, params.get()) != 1) return nullptr;
  return std::unique_ptr<EVP_PKEY, PkeyFree>(out);
}

}  // namespace

std::optional<codec::Value> read_jwk_set(std::string_view json) {
  auto parsed = codec::read_json<codec::Value>(json);
  if (!parsed || parsed->kind() != Kind::kObject) return std::nullopt;
  const codec::Value* keys = nullptr;
  for (const auto& [k, v] : parsed->as_object()) {
    if (k != "keys") continue;
    if (keys != nullptr) return std::nullopt;
    keys = &v;
  }
  if (keys == nullptr || keys->kind() != Kind::kArray) return std::nullopt;
  for (const auto& jwk : keys->as_array()) {
    if (!well_typed_jwk(jwk)) return std::nullopt;
  }
  return std::move(*parsed);
}

std::optional<VerificationKeys> build_verification_keys(const codec::Value& jwk_set) {
  if (jwk_set.kind() != Kind::kObject) return std::nullopt;
  const auto* keys = member(jwk_set, "keys");
  if (keys == nullptr || keys->kind() != Kind::kArray) return std::nullopt;
  VerificationKeys table;
  for (const auto& jwk : keys->as_array()) {
    if (jwk.kind() != Kind::kObject) continue;
    if (string_member(jwk, "kty") != std::optional<std::string>("RSA")) continue;
    if (auto alg = string_member(jwk, "alg"); alg && *alg != "RS256") continue;
    if (auto use = string_member(jwk, "use"); use && *use != "sig") continue;
    if (const auto* ops = member(jwk, "key_ops"); ops != nullptr && ops->kind() == Kind::kArray) {
      bool verify = false;
      for (const auto& op : ops->as_array()) verify = verify || (op.kind() == Kind::kString && op.as_string() == "verify");
      if (!verify) continue;
    }
    auto kid = string_member(jwk, "kid");
    if (!kid || kid->empty()) continue;
    auto n_text = string_member(jwk, "n");
    auto e_text = string_member(jwk, "e");
    if (!n_text || !e_text) continue;
    auto n = core::text::base64url_decode(*n_text);
    auto e = core::text::base64url_decode(*e_text);
    if (!n || !e) continue;
    if (!table.emplace(std::move(*kid), RsaPublicKey{std::move(*n), std::move(*e)}).second) return std::nullopt;
  }
  if (table.empty()) return std::nullopt;
  return table;
}

bool verify_rs256(const RsaPublicKey& key, std::string_view signing_input, std::string_view signature) {
  auto n = to_bn(key.n);
  auto e = to_bn(key.e);
  if (!n || !e) return false;
  const int bits = BN_num_bits(n.get());
  if (bits < kMinRsaModulusBits || bits > kMaxRsaModulusBits) return false;
  auto pkey = rsa_key(n.get(), e.get());
  if (!pkey) return false;
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> md(EVP_MD_CTX_new());
  if (!md || EVP_DigestVerifyInit(md.get(), nullptr, EVP_sha256(), nullptr, pkey.get()) != 1) return false;
  return EVP_DigestVerify(md.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                          reinterpret_cast<const unsigned char*>(signing_input.data()), signing_input.size()) == 1;
}

}  // namespace didiz::identity::oidc
