#include "identity/session.hpp"

#include <gtest/gtest.h>

#include "core/text/base64.hpp"
#include "identity/crypto.hpp"

namespace didiz::identity {
namespace {

const std::string kMaterial = "session key material of at least 32 bytes";
constexpr std::int64_t kNow = 1'700'000'000;

ServerUser alice() {
  return ServerUser{"usr_0123456789abcdef0123456789abcdef", *canonical_user_name("Alice"), ServerUserState::kActive, 1,
                    3};
}

// A sealed text of any plaintext, the way the sealer builds one.
std::string seal_raw(const SealingKey& key, std::string_view plaintext) { return seal_envelope_json(key, plaintext); }

TEST(Session, SealsAndOpensEachKindUnderItsOwnKey) {
  auto sealer = SessionSealer::derive_payload_keys(kMaterial);
  auto a = seal_session_envelope(sealer, alice(), kNow + 60);
  auto b = seal_session_envelope(sealer, alice(), kNow + 60);
  EXPECT_NE(a, b);  // fresh nonces
  EXPECT_EQ(open_session_envelope(sealer, a, kNow), alice());
  EXPECT_EQ(open_session_envelope(sealer, b, kNow), alice());
  // The other kind's key, or other material, opens nothing.
  EXPECT_FALSE(open_payload<ServerUser>(sealer.pre_authentication_key(), a, kNow));
  auto other = SessionSealer::derive_payload_keys(kMaterial + "!");
  EXPECT_FALSE(open_session_envelope(other, a, kNow));
  // The plaintext is the envelope with exp first.
  auto plain = open_envelope_json(sealer.browser_session_key(), a);
  ASSERT_TRUE(plain);
  EXPECT_EQ(*plain,
            R"({"exp":1700000060,"data":{"id":"usr_0123456789abcdef0123456789abcdef",)"
            R"("name":{"display":"Alice","canonical":"alice"},"state":"active","revision":1,"session_epoch":3}})");
  // Text length: base64url of plaintext + 28 bytes.
  EXPECT_EQ(a.size(), core::text::base64url_encode(std::string(plain->size() + 28, 'x')).size());
}

TEST(Session, DerivedKeysDifferAndAreStable) {
  auto a = SessionSealer::derive_payload_keys(kMaterial);
  auto b = SessionSealer::derive_payload_keys(kMaterial);
  EXPECT_EQ(a.browser_session_key().bytes, b.browser_session_key().bytes);
  EXPECT_NE(a.browser_session_key().bytes, a.pre_authentication_key().bytes);
  EXPECT_EQ(derive_session_key(kMaterial, kBrowserSessionContext).bytes, a.browser_session_key().bytes);
}

TEST(Session, ExpiryIsStrict) {
  auto sealer = SessionSealer::derive_payload_keys(kMaterial);
  EXPECT_FALSE(open_session_envelope(sealer, seal_session_envelope(sealer, alice(), kNow), kNow));
  EXPECT_TRUE(open_session_envelope(sealer, seal_session_envelope(sealer, alice(), kNow + 1), kNow));
  EXPECT_FALSE(open_session_envelope(sealer, seal_session_envelope(sealer, alice(), kNow - 1), kNow));
}

TEST(Session, DamagedTextsOpenAsAbsent) {
  auto sealer = SessionSealer::derive_payload_keys(kMaterial);
  const auto& key = sealer.browser_session_key();
  std::string sealed = seal_session_envelope(sealer, alice(), kNow + 60);
  auto raw = *core::text::base64url_decode(sealed);
  for (std::size_t i : {std::size_t{0}, std::size_t{11}, std::size_t{12}, raw.size() / 2, raw.size() - 16,
                        raw.size() - 1}) {
    std::string flipped = raw;
    flipped[i] = static_cast<char>(flipped[i] ^ 0x01);
    EXPECT_FALSE(open_session_envelope(sealer, core::text::base64url_encode(flipped), kNow)) << "byte " << i;
  }
  EXPECT_FALSE(open_session_envelope(sealer, sealed + "=", kNow));
  EXPECT_FALSE(open_session_envelope(sealer, sealed.substr(0, sealed.size() - 1), kNow));
  EXPECT_FALSE(open_session_envelope(sealer, core::text::base64url_encode(raw.substr(0, 27)), kNow));
  EXPECT_FALSE(open_session_envelope(sealer, "", kNow));
  EXPECT_FALSE(open_session_envelope(sealer, "not base64 at all!", kNow));
  // An authentic text of a plaintext that is too short to hold an envelope.
  EXPECT_FALSE(open_envelope_json(key, core::text::base64url_encode(raw.substr(0, 12))));
}

TEST(Session, EnvelopeReadingRules) {
  auto sealer = SessionSealer::derive_payload_keys(kMaterial);
  const auto& key = sealer.browser_session_key();
  const std::string user =
      R"({"id":"usr_1","name":{"display":"Bob","canonical":"bob"},"state":"active","revision":7,"session_epoch":2})";
  struct Case {
    std::string name;
    std::string plaintext;
    std::optional<std::uint64_t> epoch;  // absent: opens as nothing
  } cases[] = {
      {"plain", R"({"exp":1800000000,"data":)" + user + "}", 2},
      {"members reversed, padded, extra member", " {\"data\":" + user + R"(,"x":[1],"exp":1800000000} )" + "\n", 2},
      {"no session_epoch",
       R"({"exp":1800000000,"data":{"id":"u","name":{"display":"B","canonical":"b"},"state":"disabled","revision":1}})", 0},
      {"no revision",
       R"({"exp":1800000000,"data":{"id":"u","name":{"display":"B","canonical":"b"},"state":"active"}})", std::nullopt},
      {"unknown state",
       R"({"exp":1800000000,"data":{"id":"u","name":{"display":"B","canonical":"b"},"state":"on","revision":1}})",
       std::nullopt},
      {"no canonical name",
       R"({"exp":1800000000,"data":{"id":"u","name":{"display":"B"},"state":"active","revision":1}})", std::nullopt},
      {"exp twice", R"({"exp":1800000000,"exp":1800000000,"data":)" + user + "}", std::nullopt},
      {"no exp", R"({"data":)" + user + "}", std::nullopt},
      {"exp as text", R"({"exp":"1800000000","data":)" + user + "}", std::nullopt},
      {"trailing text", R"({"exp":1800000000,"data":)" + user + "}x", std::nullopt},
  };
  for (const auto& c : cases) {
    auto opened = open_session_envelope(sealer, seal_raw(key, c.plaintext), kNow);
    EXPECT_EQ(opened.has_value(), c.epoch.has_value()) << c.name;
    if (opened && c.epoch) {
      EXPECT_EQ(opened->session_epoch, *c.epoch) << c.name;
    }
  }
}

}  // namespace
}  // namespace didiz::identity
