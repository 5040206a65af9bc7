#include "identity/revocation_reason.hpp"

#include <gtest/gtest.h>

#include "core/text/digest.hpp"
#include "identity/repeat.hpp"

namespace didiz::identity {
namespace {

using test_support::repeat;

TEST(RevocationReason, Rules) {
  struct Case {
    std::string reason;
    std::optional<IdentityError> error;
  } cases[] = {
      {"", IdentityError::kRevocationReasonBlank},
      {" \t\r\n", IdentityError::kRevocationReasonBlank},
      {repeat(" ", 3000), IdentityError::kRevocationReasonBlank},
      {repeat("\u3000", 5), IdentityError::kRevocationReasonBlank},
      {repeat("\u00A0", 5), IdentityError::kRevocationReasonBlank},
      {"\u200B", std::nullopt},
      {repeat("a", 2048), std::nullopt},
      {repeat("a", 2048) + " ", IdentityError::kRevocationReasonTooLong},
      {repeat("\u20AC", 682), std::nullopt},
      {repeat("\u20AC", 683), IdentityError::kRevocationReasonTooLong},
      {"  leaked key  ", std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = validate_revocation_reason(c.reason);
    if (c.error) {
      ASSERT_FALSE(r) << c.reason.size();
      EXPECT_EQ(r.error(), *c.error) << c.reason.size();
    } else {
      ASSERT_TRUE(r) << c.reason.size();
      EXPECT_EQ(*r, c.reason);  // stored as sent
    }
  }
  EXPECT_EQ(message(IdentityError::kRevocationReasonBlank), "revocation reason must not be blank");
  EXPECT_EQ(message(IdentityError::kRevocationReasonTooLong), "revocation reason exceeds the 2048-byte limit");
}

// Digest texts from outside are parsed by the core's one helper; these are the
// rules the governance and operator paths rely on.
TEST(ArtifactDigest, CoreParserFollowsTheRules) {
  const std::string hex = "a665a45920422f9d417e4867efdc4fb8a04a1f3fff1fa07e998e86f7f7a27ae3";
  auto ok = core::text::Sha256Digest::parse("sha256:" + hex);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->hex(), hex);
  std::string upper = hex;
  upper[1] = 'A';
  for (const std::string& bad : {"sha256:" + upper, "SHA256:" + hex, "sha256:" + hex.substr(1), "sha256:" + hex + "0",
                                 " sha256:" + hex, "sha256:" + hex + " ", "sha256:" + hex + "\n", "sha512:" + hex,
                                 std::string("sha256:")}) {
    auto r = core::text::Sha256Digest::parse(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().message(), "digest must be sha256:<64 lowercase hexadecimal characters>");
  }
}

}  // namespace
}  // namespace didiz::identity
