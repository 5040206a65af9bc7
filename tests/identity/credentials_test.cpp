#include "identity/credentials.hpp"

#include <gtest/gtest.h>

#include "core/text/base64.hpp"

namespace didiz::identity {
namespace {

std::string b64(std::string_view s) { return core::text::base64_standard_encode(s); }

TEST(BasicCredentials, AcceptedAndRefusedValues) {
  struct Case {
    std::string header;
    std::optional<BasicCredentials> expected;
  } cases[] = {
      {"BASIC  YTpiOmM= ", BasicCredentials{"a", "b:c"}},
      {"Basic " + b64("alice:s3cret"), BasicCredentials{"alice", "s3cret"}},
      {"basic " + b64("alice:s3cret"), BasicCredentials{"alice", "s3cret"}},
      {"bAsIc \t" + b64("u:p:q:r") + "\u3000", BasicCredentials{"u", "p:q:r"}},
      {"Basic " + b64(":"), BasicCredentials{"", ""}},
      {"Basic " + b64("user:"), BasicCredentials{"user", ""}},
      {"Basic " + b64("\u00E9l\u00E8ve:m\u00F6t"), BasicCredentials{"\u00E9l\u00E8ve", "m\u00F6t"}},
      {"Basic\t" + b64("a:b"), std::nullopt},     // a tab is not the separating space
      {"Basic", std::nullopt},
      {"Basic ", std::nullopt},
      {"Basi " + b64("a:b"), std::nullopt},
      {"Bearer " + b64("a:b"), std::nullopt},
      {"Basic YTpi", BasicCredentials{"a", "b"}},  // "a:b" needs no padding
      {"Basic YTpiYw", std::nullopt},              // "a:bc" without its padding
      {"Basic YTpiYw=", std::nullopt},             // short padding
      {"Basic YTpiYx==", std::nullopt},            // non-zero bits left over
      {"Basic " + b64("a:b?>") , BasicCredentials{"a", "b?>"}},
      {"Basic YTpiPz4-", std::nullopt},            // URL-safe alphabet
      {"Basic " + b64("a\xFF:b"), std::nullopt},   // not UTF-8
      {"Basic " + b64("nocolon"), std::nullopt},
      {"Basic Y Tpi", std::nullopt},               // inner white space
  };
  for (const auto& c : cases) EXPECT_EQ(parse_basic_credentials(c.header), c.expected) << c.header;
}

TEST(AuthorizationScheme, StripsTheSchemeAndOneSpace) {
  struct Case {
    std::string header;
    std::optional<std::string> expected;
  } cases[] = {
      {"Bearer abc", "abc"},
      {"bearer abc", "abc"},
      {"BEARER  abc ", " abc "},  // further spaces are kept
      {"Bearer ", ""},
      {"Bearer", std::nullopt},
      {"Bearer\tabc", std::nullopt},
      {"Bearerabc", std::nullopt},
      {"Basic abc", std::nullopt},
      {"Bearér abc", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = strip_authorization_scheme(c.header, "Bearer");
    EXPECT_EQ(got.has_value(), c.expected.has_value()) << c.header;
    if (got && c.expected) {
      EXPECT_EQ(*got, *c.expected) << c.header;
    }
  }
}

}  // namespace
}  // namespace didiz::identity
