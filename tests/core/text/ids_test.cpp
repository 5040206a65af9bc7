// UUIDs, prefixed identifiers and constant-time comparison.
#include "core/text/ids.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "core/text/constant_time.hpp"

namespace didiz::core::text {
namespace {

TEST(Uuid, NewV4CarriesVersionAndVariantAndDiffers) {
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    const Uuid u = Uuid::new_v4();
    EXPECT_EQ(u.version(), 4);
    EXPECT_EQ(u.bytes()[8] & 0xC0, 0x80);
    const std::string text = u.to_string();
    ASSERT_EQ(text.size(), 36u);
    EXPECT_EQ(text[14], '4');
    EXPECT_EQ(Uuid::parse(text), u);
    seen.insert(text);
  }
  EXPECT_EQ(seen.size(), 64u);
}

TEST(Uuid, ReadsEveryStandardTextFormInEitherCase) {
  const auto expected = Uuid::parse("550e8400-e29b-41d4-a716-446655440000");
  ASSERT_TRUE(expected);
  for (const char* text : {"550E8400-E29B-41D4-A716-446655440000", "550e8400e29b41d4a716446655440000",
                           "{550e8400-e29b-41d4-a716-446655440000}", "urn:uuid:550e8400-e29b-41d4-a716-446655440000"}) {
    EXPECT_EQ(Uuid::parse(text), expected) << text;
  }
  EXPECT_EQ(expected->to_string(), "550e8400-e29b-41d4-a716-446655440000");
  EXPECT_EQ(expected->simple(), "550e8400e29b41d4a716446655440000");
  EXPECT_EQ(static_cast<std::uint64_t>(expected->to_u128() >> 64), 0x550e8400e29b41d4u);
  EXPECT_EQ(static_cast<std::uint64_t>(expected->to_u128()), 0xa716446655440000u);
  for (const char* bad : {"", "550e8400-e29b-41d4-a716-44665544000", "550e8400-e29b-41d4-a716_446655440000",
                          "550e8400e29b41d4a716446655440000a", "{550e8400e29b41d4a716446655440000}",
                          "urn:uuid:550e8400e29b41d4a716446655440000", "550e8400-e29b-41d4-a716-44665544000g",
                          "[550e8400-e29b-41d4-a716-446655440000]", "550e8400-e29b41d4-a716-4466-55440000"}) {
    EXPECT_FALSE(Uuid::parse(bad)) << bad;
  }
}

TEST(Ids, PrefixedIdsAreThePrefixAndThirtyTwoLowercaseHexDigits) {
  const std::string user = new_user_id();
  EXPECT_TRUE(is_prefixed_id(user, kUserIdPrefix)) << user;
  EXPECT_EQ(user.size(), 36u);
  EXPECT_TRUE(is_prefixed_id(new_token_id(), kTokenIdPrefix));
  EXPECT_TRUE(is_prefixed_id(new_repository_id(), kRepositoryIdPrefix));
  EXPECT_NE(new_repository_id(), new_repository_id());
  // The version nibble of the UUID sits at digit 13 of the 32.
  EXPECT_EQ(user[4 + 12], '4');
  for (const char* bad : {"usr_system", "usr_550E8400E29B41D4A716446655440000", "tok_550e8400e29b41d4a716446655440000",
                          "usr_550e8400e29b41d4a71644665544000", "usr_550e8400-e29b-41d4-a716-446655440000"}) {
    EXPECT_FALSE(is_prefixed_id(bad, kUserIdPrefix)) << bad;
  }
}

TEST(ConstantTime, EqualOnlyForTheSameBytes) {
  EXPECT_TRUE(constant_time_equals("", ""));
  EXPECT_TRUE(constant_time_equals("secret", "secret"));
  EXPECT_FALSE(constant_time_equals("secret", "secreT"));
  EXPECT_FALSE(constant_time_equals("secret", "secret "));
  EXPECT_FALSE(constant_time_equals("", "x"));
  EXPECT_FALSE(constant_time_equals(std::string("a\0b", 3), std::string("a\0c", 3)));
}

}  // namespace
}  // namespace didiz::core::text
