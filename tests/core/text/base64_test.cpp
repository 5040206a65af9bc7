#include "core/text/base64.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace didiz::core::text {
namespace {

using A = Base64Alphabet;
using P = Base64Padding;

// RFC 4648 section 10 vectors, in every alphabet and padding form.
TEST(Base64, EncodesRfcVectorsAndDecodesThemBack) {
  struct Case {
    std::string bytes, padded;
  };
  const Case cases[] = {{"", ""},           {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
                        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
  for (const auto& c : cases) {
    std::string unpadded = c.padded.substr(0, c.padded.find('='));
    EXPECT_EQ(base64_encode(c.bytes, A::kStandard, true), c.padded);
    EXPECT_EQ(base64_encode(c.bytes, A::kUrlSafe, false), unpadded);
    EXPECT_EQ(base64_decode(c.padded, A::kStandard, P::kRequired).value(), c.bytes);
    EXPECT_EQ(base64_decode(unpadded, A::kUrlSafe, P::kForbidden).value(), c.bytes);
    EXPECT_EQ(base64_decode(c.padded, A::kStandard, P::kOptional).value(), c.bytes);
    EXPECT_EQ(base64_decode(unpadded, A::kStandard, P::kOptional).value(), c.bytes);
  }
}

TEST(Base64, AlphabetsDifferOnlyInTheLastTwoSymbols) {
  const std::string bytes("\xfb\xff\xbf", 3);
  EXPECT_EQ(base64_standard_encode(bytes), "+/+/");
  EXPECT_EQ(base64url_encode(bytes), "-_-_");
  EXPECT_EQ(base64url_decode("-_-_").value(), bytes);
  EXPECT_EQ(base64_standard_decode("+/+/").value(), bytes);
}

// Every byte length and value survives a round trip in all four forms.
TEST(Base64, RoundTripsEveryLengthAndByte) {
  std::string bytes;
  for (int i = 0; i < 300; ++i) {
    bytes.push_back(static_cast<char>(i * 7 + 3));
    for (auto alphabet : {A::kStandard, A::kUrlSafe}) {
      for (bool pad : {true, false}) {
        const std::string text = base64_encode(bytes, alphabet, pad);
        auto back = base64_decode(text, alphabet, pad ? P::kRequired : P::kForbidden);
        ASSERT_TRUE(back) << text;
        ASSERT_EQ(*back, bytes);
      }
    }
  }
}

// Non-canonical texts and the decoder's exact reasons.
TEST(Base64, RefusesNonCanonicalInput) {
  struct Case {
    std::string text;
    A alphabet;
    P padding;
    std::string message;
  };
  const Case cases[] = {
      // non-zero bits past the data in the last symbol
      {"Zh==", A::kStandard, P::kRequired, "Invalid last symbol 104, offset 1."},
      {"Zm9=", A::kStandard, P::kRequired, "Invalid last symbol 57, offset 2."},
      {"Zh", A::kUrlSafe, P::kForbidden, "Invalid last symbol 104, offset 1."},
      // padding missing, wrong in count, or present where refused
      {"Zg", A::kStandard, P::kRequired, "Invalid padding"},
      {"Zg=", A::kStandard, P::kRequired, "Invalid padding"},
      {"Zg===", A::kStandard, P::kRequired, "Invalid padding"},
      {"Zm9v=", A::kStandard, P::kRequired, "Invalid padding"},
      {"Zg==", A::kUrlSafe, P::kForbidden, "Invalid padding"},
      {"Zg=", A::kStandard, P::kOptional, "Invalid padding"},
      // a single symbol in the last group holds no byte
      {"Zm9vY", A::kUrlSafe, P::kForbidden, "Invalid input length: 5"},
      {"Z===", A::kStandard, P::kRequired, "Invalid input length: 1"},
      // symbols of the other alphabet, white space, '=' inside the text
      {"-_-_", A::kStandard, P::kRequired, "Invalid symbol 45, offset 0."},
      {"+/+/", A::kUrlSafe, P::kForbidden, "Invalid symbol 43, offset 0."},
      {"Zm9v YmFy", A::kStandard, P::kRequired, "Invalid symbol 32, offset 4."},
      {" Zm9v", A::kStandard, P::kRequired, "Invalid symbol 32, offset 0."},
      {"Zm9v\n", A::kStandard, P::kRequired, "Invalid symbol 10, offset 4."},
      {"Zg==Zg==", A::kStandard, P::kRequired, "Invalid symbol 61, offset 2."},
      {"Zm\xc3\xa9", A::kStandard, P::kRequired, "Invalid symbol 195, offset 2."},
  };
  for (const auto& c : cases) {
    auto r = base64_decode(c.text, c.alphabet, c.padding);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().message(), c.message) << c.text;
    EXPECT_EQ(r.error().kind(), kInvalidBase64);
  }
}

TEST(Base64, EitherAlphabetChoosesByTheTextAndAllowsBothPaddings) {
  EXPECT_EQ(base64_decode_either("-_-_").value(), std::string("\xfb\xff\xbf", 3));
  EXPECT_EQ(base64_decode_either("+/+/").value(), std::string("\xfb\xff\xbf", 3));
  EXPECT_EQ(base64_decode_either("Zg==").value(), "f");
  EXPECT_EQ(base64_decode_either("Zg").value(), "f");
  // Mixing the alphabets is refused: '-' selects URL-safe, where '+' is foreign.
  EXPECT_FALSE(base64_decode_either("+-AA"));
}

}  // namespace
}  // namespace didiz::core::text
