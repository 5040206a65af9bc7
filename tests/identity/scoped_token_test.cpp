#include "identity/scoped_token.hpp"

#include <gtest/gtest.h>

#include <set>

#include "core/text/base64.hpp"

namespace didiz::identity {
namespace {

TEST(ScopedToken, GeneratedTextsHaveTheFixedForm) {
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    std::string token = generate_scoped_token();
    ASSERT_EQ(token.size(), 49u);
    ASSERT_TRUE(token.starts_with("didiz_"));
    auto secret = core::text::base64url_decode(std::string_view(token).substr(6));
    ASSERT_TRUE(secret) << token;  // also proves the canonical last character
    EXPECT_EQ(secret->size(), 32u);
    seen.insert(token);
  }
  EXPECT_EQ(seen.size(), 64u);
}

TEST(ScopedToken, VerifierIsTheDigestOfTheWholeText) {
  EXPECT_EQ(hash_scoped_token(""), "47DEQpj8HBSa-_TImW-5JCeuQeRkm5NMpJWZG3hSuFU");
  // SHA-256("abc") in base64url.
  EXPECT_EQ(hash_scoped_token("abc"), "ungWv48Bz-pBQUDeXa4iI7ADYaOWF3qctBD_YfIAFa0");
  std::string token = generate_scoped_token();
  EXPECT_EQ(hash_scoped_token(token), hash_scoped_token(token));
  EXPECT_EQ(hash_scoped_token(token).size(), 43u);
  EXPECT_NE(hash_scoped_token(token), hash_scoped_token(token.substr(6)));
}

}  // namespace
}  // namespace didiz::identity
