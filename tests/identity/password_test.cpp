#include "identity/password.hpp"

#include <argon2.h>
#include <gtest/gtest.h>

#include <string>

#include "identity/phc.hpp"
#include "identity/repeat.hpp"

namespace didiz::identity {
namespace {

using test_support::repeat;

// Cheap costs for the cases that do not depend on the system's policy.
PasswordPolicy small_policy() { return *PasswordPolicy::make(64, 1, 1); }

// A verifier written by libargon2's own encoder, an independent writer of the format.
std::string reference_verifier(argon2_type type, std::uint32_t m, std::uint32_t t, std::uint32_t p,
                               std::string_view password, std::size_t hash_len = 32) {
  const std::string salt = "0123456789abcdef";
  char encoded[256];
  int rc = argon2_hash(t, m, p, password.data(), password.size(), salt.data(), salt.size(), nullptr, hash_len,
                       encoded, sizeof encoded, type, ARGON2_VERSION_13);
  EXPECT_EQ(rc, ARGON2_OK);
  return encoded;
}

TEST(Password, SystemPolicyVerifierHasTheFixedShapeAndVerifiesCurrent) {
  auto policy = PasswordPolicy::system();
  auto a = hash_password_phc(policy, "correct horse battery staple");
  auto b = hash_password_phc(policy, "correct horse battery staple");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), 97u);
  EXPECT_TRUE(a->starts_with("$argon2id$v=19$m=19456,t=2,p=1$")) << *a;
  EXPECT_NE(*a, *b);  // fresh salts
  EXPECT_EQ(verify_password_hash(policy, *a, "correct horse battery staple"), PasswordVerification::kCurrent);
  EXPECT_EQ(verify_password_hash(policy, *b, "correct horse battery staple"), PasswordVerification::kCurrent);
  EXPECT_EQ(verify_password_hash(policy, *a, "correct horse battery stapl"), PasswordVerification::kMismatch);
  // libargon2's own verifier accepts what we wrote.
  EXPECT_EQ(argon2id_verify(a->c_str(), "correct horse battery staple", 28), ARGON2_OK);
}

TEST(Password, EmptyPasswordHashesLikeAnyOther) {
  auto policy = small_policy();
  auto v = hash_password_phc(policy, "");
  ASSERT_TRUE(v);
  EXPECT_EQ(verify_password_hash(policy, *v, ""), PasswordVerification::kCurrent);
  EXPECT_EQ(verify_password_hash(policy, *v, " "), PasswordVerification::kMismatch);
}

TEST(Password, VerdictsOnForeignAndOlderVerifiers) {
  auto policy = small_policy();  // m=64, t=1, p=1
  const std::string pw = "pässwörd";
  auto current = reference_verifier(Argon2_id, 64, 1, 1, pw);
  auto strip_version = [](std::string v) { return v.replace(v.find("$v=19"), 5, ""); };
  auto with_version = [](std::string v, std::string_view ver) { return v.replace(v.find("v=19"), 4, ver); };
  struct Case {
    std::string name;
    std::string verifier;
    std::string password;
    PasswordVerification expected;
  } cases[] = {
      {"reference encoder, same costs", current, pw, PasswordVerification::kCurrent},
      {"wrong password", current, "passwörd", PasswordVerification::kMismatch},
      {"more passes", reference_verifier(Argon2_id, 64, 2, 1, pw), pw, PasswordVerification::kOutdated},
      {"more passes, wrong password", reference_verifier(Argon2_id, 64, 2, 1, pw), "x", PasswordVerification::kMismatch},
      {"more memory", reference_verifier(Argon2_id, 128, 1, 1, pw), pw, PasswordVerification::kOutdated},
      {"two lanes", reference_verifier(Argon2_id, 64, 1, 2, pw), pw, PasswordVerification::kOutdated},
      {"argon2i", reference_verifier(Argon2_i, 64, 1, 1, pw), pw, PasswordVerification::kOutdated},
      {"argon2d", reference_verifier(Argon2_d, 64, 1, 1, pw), pw, PasswordVerification::kOutdated},
      {"16-byte hash", reference_verifier(Argon2_id, 64, 1, 1, pw, 16), pw, PasswordVerification::kOutdated},
      {"64-byte hash", reference_verifier(Argon2_id, 64, 1, 1, pw, 64), pw, PasswordVerification::kOutdated},
      // Without a version field the derivation is version 19, but the verdict is never Current.
      {"no version field", strip_version(current), pw, PasswordVerification::kOutdated},
      {"version 18", with_version(current, "v=18"), pw, PasswordVerification::kMismatch},
      {"version 16 with a v19 hash", with_version(current, "v=16"), pw, PasswordVerification::kMismatch},
      {"empty text", "", pw, PasswordVerification::kMismatch},
      {"scrypt", "$scrypt$ln=16,r=8,p=1$aM15713r3Xsvxbi31lqr1Q$nFNh2CVHVjNldFVKDHDlm4CbdRSCdEBsjjJxD+iCs5E", pw,
       PasswordVerification::kMismatch},
      {"damaged hash", current.substr(0, current.size() - 3) + "!!!", pw, PasswordVerification::kMismatch},
      {"truncated hash", current.substr(0, current.size() - 1), pw, PasswordVerification::kMismatch},
      {"no hash", current.substr(0, current.rfind('$')), pw, PasswordVerification::kMismatch},
      {"missing cost", "$argon2id$v=19$m=64,t=1" + current.substr(current.find("$", 20)), pw,
       PasswordVerification::kMismatch},
      {"unknown parameter", "$argon2id$v=19$m=64,t=1,p=1,x=2" + current.substr(current.find("$", 20)), pw,
       PasswordVerification::kMismatch},
      {"costs argon2 refuses", "$argon2id$v=19$m=1,t=1,p=1" + current.substr(current.find("$", 20)), pw,
       PasswordVerification::kMismatch},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(verify_password_hash(policy, c.verifier, c.password), c.expected) << c.name << ": " << c.verifier;
  }
}

TEST(Password, VersionSixteenVerifiersStillVerify) {
  const std::string salt = "0123456789abcdef";
  char encoded[256];
  ASSERT_EQ(argon2_hash(1, 64, 1, "pw", 2, salt.data(), salt.size(), nullptr, 32, encoded, sizeof encoded, Argon2_id,
                        ARGON2_VERSION_10),
            ARGON2_OK);
  EXPECT_TRUE(std::string_view(encoded).starts_with("$argon2id$v=16$"));
  EXPECT_EQ(verify_password_hash(small_policy(), encoded, "pw"), PasswordVerification::kOutdated);
  EXPECT_EQ(verify_password_hash(small_policy(), encoded, "pW"), PasswordVerification::kMismatch);
}

TEST(Password, PolicyConstructionRefusesWhatArgon2Would) {
  struct Case {
    std::uint32_t m, t, p;
    bool valid;
  } cases[] = {
      {19456, 2, 1, true}, {8, 1, 1, true},        {7, 1, 1, false},         {64, 0, 1, false},
      {64, 1, 0, false},   {64, 1, 8, true},       {64, 1, 9, false},        {0x8000000u, 1, 0xFFFFFF, true},
      {0xFFFFFFFFu, 1, 0x1000000, false},
  };
  for (const auto& c : cases) {
    auto policy = PasswordPolicy::make(c.m, c.t, c.p);
    EXPECT_EQ(policy.has_value(), c.valid) << c.m << "," << c.t << "," << c.p;
    if (!policy) {
      EXPECT_EQ(message(policy.error()), "argon2 cost parameters are out of range");
    }
  }
}

TEST(Password, NewPasswordLengthCountsScalarValues) {
  struct Case {
    std::string password;
    NewPasswordLength expected;
  } cases[] = {
      {repeat("a", 14), NewPasswordLength::kTooShort},
      {repeat("a", 15), NewPasswordLength::kAcceptable},
      {repeat("a", 1024), NewPasswordLength::kAcceptable},
      {repeat("a", 1025), NewPasswordLength::kTooLong},
      {repeat("\u00E9", 15), NewPasswordLength::kAcceptable},      // 30 bytes, 15 characters
      {repeat("\U0001F512", 14), NewPasswordLength::kTooShort},    // 56 bytes, 14 characters
      {repeat("\u20AC", 1025), NewPasswordLength::kTooLong},
  };
  for (const auto& c : cases) EXPECT_EQ(check_new_password_length(c.password), c.expected) << c.password.size();
}

TEST(Password, HashPasswordRunsTheDerivation) {
  // Nothing comes back to compare; this guards that the mask does not crash on
  // the inputs a sign-in for an unknown name passes.
  hash_password(small_policy(), "");
  hash_password(small_policy(), std::string(4096, 'x'));
}

TEST(Phc, ParsesTheFormat) {
  auto p = parse_phc("$argon2id$v=19$m=19456,t=2,p=1$c2FsdHNhbHQ$aGFzaA");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->id, "argon2id");
  EXPECT_EQ(p->version, 19u);
  EXPECT_EQ(p->param("m"), "19456");
  EXPECT_EQ(p->param("p"), "1");
  EXPECT_EQ(p->salt, "c2FsdHNhbHQ");
  EXPECT_EQ(p->hash, "aGFzaA");

  auto bare = parse_phc("$argon2id$m=8,t=1,p=1$c2FsdHNhbHQ");
  ASSERT_TRUE(bare);
  EXPECT_FALSE(bare->version);
  EXPECT_FALSE(bare->hash);

  for (std::string_view bad : {"", "argon2id", "$", "$Argon2id", "$argon2id$v=x", "$argon2id$v=", "$argon2id$v=019",
                               "$argon2id$m=1,m=2", "$argon2id$m=1,,t=2", "$a$s!lt", "$a$salt$hash$extra",
                               "$argon2id$v=19$m=8$salt$ha=sh", "$abcdefghijklmnopqrstuvwxyz0123456",
                               "$argon2id$v=4294967296"}) {
    EXPECT_FALSE(parse_phc(bad)) << bad;
  }
}

}  // namespace
}  // namespace didiz::identity
