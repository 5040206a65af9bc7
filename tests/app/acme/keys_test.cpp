#include "app/acme/keys.hpp"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/ec.h>

#include "app/acme/certificates.hpp"
#include "core/text/base64.hpp"
#include "core/text/hex.hpp"

namespace didiz::app::acme {
namespace {

// RFC 7638 section 3.1: the RSA key's required members and its thumbprint.
constexpr std::string_view kRfcModulus =
    "0vx7agoebGcQSuuPiLJXZptN9nndrQmbXEps2aiAFbWhM78LhWx4cbbfAAtVT86zwu1RK7aPFFxuhDR1L6tSoc_BJECPebWKRXjBZCiFV4n3oknjh"
    "Mstn64tZ_2W-5JsGY4Hc5n9yBXArwl93lqt7_RN5w6Cf0h4QyQ5v-65YGjQR0_FDW2QvzqY368QQMicAtaSqzs8KJZgnYb9c7d0zgdAZHzu6qMQvR"
    "L5hajrn1n91CbOpbISD08qNLyrdkt-bFTWhAI4vMQFh6WeZu0fM4lFd2NcRwr3XPksINHaQ-G_xBniIqbw0Ls1jF44-csFCur-kEgU8awapJzKnq"
    "DKgw";
constexpr std::string_view kRfcThumbprint = "NzbLsXh8uDCcd-6MNwXF4W_7noWXFZAfHkxZsRGC9Xs";

TEST(AcmeKeys, ThumbprintOfTheRfc7638ExampleWhateverTheMemberOrder) {
  const std::string json = canonical_jwk({{"n", std::string(kRfcModulus)}, {"kty", "RSA"}, {"e", "AQAB"}});
  EXPECT_EQ(json, R"({"e":"AQAB","kty":"RSA","n":")" + std::string(kRfcModulus) + R"("})");
  EXPECT_EQ(jwk_thumbprint(json), kRfcThumbprint);
}

TEST(AcmeKeys, KeyAuthorizationIsTokenDotThumbprint) {
  EXPECT_EQ(key_authorization("evaGxfADs6pSRb2LAv9IZf17Dt3juxGJ-PCt92wr-oA", kRfcThumbprint),
            "evaGxfADs6pSRb2LAv9IZf17Dt3juxGJ-PCt92wr-oA.NzbLsXh8uDCcd-6MNwXF4W_7noWXFZAfHkxZsRGC9Xs");
}

TEST(AcmeKeys, PublicJwkHoldsThe32ByteCoordinatesInCanonicalOrder) {
  auto key = generate_p256_key();
  ASSERT_TRUE(key);
  auto jwk = ec_public_jwk(key->get());
  ASSERT_TRUE(jwk);
  EXPECT_EQ(jwk->rfind(R"({"crv":"P-256","kty":"EC","x":")", 0), 0u) << *jwk;
  const auto x_at = jwk->find(R"("x":")") + 5;
  const auto x = core::text::base64url_decode(jwk->substr(x_at, jwk->find('"', x_at) - x_at));
  ASSERT_TRUE(x);
  EXPECT_EQ(x->size(), 32u);
}

// The raw r‖s signature, turned back into DER by hand, verifies under the key.
TEST(AcmeKeys, Es256SignatureIsRawRAndSThatVerifies) {
  auto key = generate_p256_key();
  ASSERT_TRUE(key);
  const std::string input = "eyJhbGciOiJFUzI1NiJ9.eyJ0ZXN0Ijp0cnVlfQ";
  auto raw = sign_es256(key->get(), input);
  ASSERT_TRUE(raw);
  ASSERT_EQ(raw->size(), 64u);

  ECDSA_SIG* sig = ECDSA_SIG_new();
  const auto* bytes = reinterpret_cast<const unsigned char*>(raw->data());
  ASSERT_EQ(ECDSA_SIG_set0(sig, BN_bin2bn(bytes, 32, nullptr), BN_bin2bn(bytes + 32, 32, nullptr)), 1);
  unsigned char* der = nullptr;
  const int der_len = i2d_ECDSA_SIG(sig, &der);
  ECDSA_SIG_free(sig);
  ASSERT_GT(der_len, 0);

  auto verify = [&](std::string_view message) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, key->get());
    const int ok = EVP_DigestVerify(ctx, der, static_cast<std::size_t>(der_len),
                                    reinterpret_cast<const unsigned char*>(message.data()), message.size());
    EVP_MD_CTX_free(ctx);
    return ok == 1;
  };
  EXPECT_TRUE(verify(input));
  EXPECT_FALSE(verify(input + "x"));
  OPENSSL_free(der);
}

TEST(AcmeKeys, PrivateKeyPemRoundTripsAndGarbageIsRefused) {
  auto key = generate_p256_key();
  ASSERT_TRUE(key);
  auto pem = private_key_pem(key->get());
  ASSERT_TRUE(pem);
  auto back = read_private_key_pem(*pem);
  ASSERT_TRUE(back);
  EXPECT_EQ(ec_public_jwk(back->get()).value(), ec_public_jwk(key->get()).value());
  EXPECT_FALSE(read_private_key_pem("-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n"));
}

}  // namespace
}  // namespace didiz::app::acme
