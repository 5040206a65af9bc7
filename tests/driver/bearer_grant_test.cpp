#include "driver/auth/bearer_grant.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "identity/grant_token.hpp"

namespace didiz::driver::auth {
namespace {

std::int64_t now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

PresentedCredential present(const state::ServingCore& core, std::optional<std::string> value) {
  core::http::HeaderMap h;
  if (value) h.append("Authorization", *value);
  return authenticate_bearer_grant(core, h);
}

TEST(BearerGrant, ClassifiesWhatTheHeaderPresents) {
  state::ServingCore core;
  core.grant_verifier = std::make_unique<state::TokenRealmHolder>(identity::TokenRealm("a realm signing key for tests"));
  const std::vector<identity::Grant> grants = {identity::Grant{{"pypi/*"}, {}}};
  auto token = [&](std::string_view purpose) {
    return identity::sign_grant_token(core.grant_verifier->realm(), std::nullopt, grants, now(), 600, "jti-1", purpose);
  };

  EXPECT_EQ(present(core, std::nullopt), PresentedCredential(AbsentCredential{}));
  EXPECT_EQ(present(core, ""), PresentedCredential(InvalidCredential{false}));
  EXPECT_EQ(present(core, "Bearer " + token("realm")), PresentedCredential(GrantsCredential{grants}));
  EXPECT_EQ(present(core, "bEARER " + token("")), PresentedCredential(GrantsCredential{grants}));
  EXPECT_EQ(present(core, "Bearer " + token("upload")), PresentedCredential(InvalidCredential{true}));
  EXPECT_EQ(present(core, "Bearer  " + token("realm")), PresentedCredential(InvalidCredential{true}));
  EXPECT_EQ(present(core, "Bearer\t" + token("realm")), PresentedCredential(InvalidCredential{false}));
  EXPECT_EQ(present(core, "Bearer"), PresentedCredential(InvalidCredential{false}));
  EXPECT_EQ(present(core, "Bearer x\x7f"), PresentedCredential(InvalidCredential{false}));
  EXPECT_EQ(present(core, "basic  dTpwOnE= "), PresentedCredential(BasicCredential{"u", "p:q"}));
  EXPECT_EQ(present(core, "Basic dTpwOnE"), PresentedCredential(InvalidCredential{false}));  // padding required
  EXPECT_EQ(present(core, "Basic OnA="), PresentedCredential(BasicCredential{"", "p"}));
  EXPECT_EQ(present(core, "Basic dXNlcg=="), PresentedCredential(InvalidCredential{false}));  // no ':'

  state::ServingCore without;
  EXPECT_EQ(present(without, "Bearer " + token("realm")), PresentedCredential(InvalidCredential{true}));
}

}  // namespace
}  // namespace didiz::driver::auth
